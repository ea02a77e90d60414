#pragma once
// HexDigitValue lives with the other text helpers.

#include "Lexical.h"
