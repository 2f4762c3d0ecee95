#include "core/web/web_let_in.h"
