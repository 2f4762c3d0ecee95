// The send action's interface has signals: its meta-object is built with this file.
#include "ui/link/device_send.h"
