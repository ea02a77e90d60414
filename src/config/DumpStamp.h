#pragma once
// The date and time a dump's header carries: the user's short date format, and hour and minutes
// on the 24-hour clock with the user's time separator. Shared by every front end.

#include <string>

struct DumpStamp {
    std::string date;
    std::string time;
};

DumpStamp DumpStampNow();
