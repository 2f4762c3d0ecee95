#include "core/web/web_grant.h"
