// Local calendar date and time.
#pragma once

namespace quarvel {

struct DateTime {
    int year = 0;
    int month = 0;   // 1 to 12
    int day = 0;     // 1 to 31
    int hour = 0;
    int minute = 0;
    int second = 0;
};

DateTime LocalNow();

}  // namespace quarvel
