#include "core/web/web_access.h"
