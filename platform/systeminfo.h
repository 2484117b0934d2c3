#pragma once

#include <QString>

// What the about box tells of the machine.
namespace machine {

// "OS: " + the system's name and version (os-release) + its kernel release (uname).
QString OperatingSystemLine();
// "CPU: " + the processor's model name (/proc/cpuinfo), or the architecture.
QString ProcessorLine();
// "Memory: " + the physical memory in gigabytes with one decimal ("Memory: 23.6 GB"),
// in megabytes below one gigabyte; "Memory: unknown" for 0.
QString MemoryLine(quint64 kilobytes);
QString MemoryLine();
// The physical memory in kilobytes; 0 when unknown.
quint64 PhysicalMemoryKilobytes();

} // namespace machine
