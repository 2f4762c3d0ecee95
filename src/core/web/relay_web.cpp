#include "core/web/relay_web.h"
