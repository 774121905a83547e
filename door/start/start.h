#pragma once

// Starts the door: configuration and drop file, or the local values; the
// clock; the caller's line; the first screen with the status rows.
void DoorStart();
void ReadDropFile();
void WriteDropFile();
void ApplyLocalDefaults();
void StartClock();
