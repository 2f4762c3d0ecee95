#include "core/web/web_bridge.h"
