// Numbered names: the successor of a name ending in three digits.
#pragma once
#include <string>

// Counts the last three digits up by one with carry (019 -> 020, 999 -> 000).
// False when the name does not end in three digits (it has no successor).
bool zelNextInSequence(std::string* name);
