#pragma once
#include "dispatch/command_harness.hpp"
