// The app's precompiled headers plus GoogleTest, for the test binaries.
#pragma once

#include "app.h"

#include <gtest/gtest.h>
