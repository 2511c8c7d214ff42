// The usage screen kalvex shows when an argument is missing or wrong.
#pragma once

// Draws the usage screen and ends the run with exit code 0.
[[noreturn]] void ShowUsage();
