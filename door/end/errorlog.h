#pragma once

#include <string>

constexpr const char* kErrorLogPath = "error.log";

// Appends a three-line record to error.log.
void LogError(const std::string& reason);
[[noreturn]] void CarrierLost();
