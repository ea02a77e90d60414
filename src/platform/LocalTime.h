#pragma once
// What the local time asks of each system; LocalTime.cpp makes the texts from it.

#include <ctime>

namespace platform {

bool LocalTime(std::time_t when, std::tm &local);
long UtcOffset(std::time_t when, const std::tm &local);

} // namespace platform
