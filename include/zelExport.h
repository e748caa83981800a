// Symbol visibility for the shared libraries of the system.
#pragma once
#define ZEL_API __attribute__((visibility("default")))
