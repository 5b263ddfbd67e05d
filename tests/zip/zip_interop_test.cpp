// placeholder until the interop suite is written
#include <gtest/gtest.h>
