#include "core/web/web_keys.h"
