#include "core/web/web_targets.h"
