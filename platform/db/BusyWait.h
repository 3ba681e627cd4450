// How long an exclusive open waits for a table that another user holds before it reports
// "Table is busy": long enough for a holder that is done within a moment (a request holds a
// table for a fraction of a millisecond), short beside the retry schedule of a caller that
// waits under a timer for a holder that stays. Waiters are served in order of arrival.
// One setting for the process and every engine: the environment's QUORIN_BUSY_WAIT_MS
// (whole milliseconds) when set, else 10 ms; 0 reports a held table at once.
#pragma once

#include <chrono>

std::chrono::milliseconds BusyWait();
void SetBusyWait(std::chrono::milliseconds Wait);
