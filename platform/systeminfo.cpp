/*
 * Builds the about box's machine lines from Linux sources: os-release and uname for the system,
 * /proc/cpuinfo for the processor and sysinfo for memory. When a source cannot be read, each line
 * falls back to what QSysInfo tells, and memory reads as unknown when sysinfo fails.
 */
#include "platform/systeminfo.h"

#include <QFile>
#include <QSysInfo>

#include <sys/sysinfo.h>
#include <sys/utsname.h>

namespace {

quint64 TotalRamKilobytes()
{
    struct ::sysinfo info {};
    if (::sysinfo(&info) != 0)
        return 0;
    // totalram counts units of mem_unit bytes, and widening both to 64 bits before multiplying
    // keeps a large memory from overflowing: 4194304 units of 4096 bytes give 16777216 KB.
    return quint64(info.totalram) * quint64(info.mem_unit) / 1024;
}

} // namespace

namespace machine {

namespace {

// The value of "key=value" in os-release, its quotes removed.
QString OsRelease(const QString& key)
{
    // Only the first file that opens is searched; a key absent from it gives an empty string, and
    // OperatingSystemLine then falls back to QSysInfo.
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        QFile file(QString::fromLatin1(path));
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            continue;
        while (!file.atEnd()) {
            const QString line = QString::fromUtf8(file.readLine()).trimmed();
            if (!line.startsWith(key + QLatin1Char('=')))
                continue;
            QString value = line.mid(key.size() + 1);
            // When the first character is a quote, the first and last characters go, so
            // PRETTY_NAME="My OS 1" gives My OS 1.
            if (value.size() >= 2 && (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\'')))
                value = value.mid(1, value.size() - 2);
            return value;
        }
        return {};
    }
    return {};
}

} // namespace

QString OperatingSystemLine()
{
    QString name = OsRelease(QStringLiteral("PRETTY_NAME"));
    if (name.isEmpty())
        name = QSysInfo::prettyProductName();
    utsname uts{};
    const QString kernel = ::uname(&uts) == 0 ? QString::fromLocal8Bit(uts.sysname) + QLatin1Char(' ')
                                                    + QString::fromLocal8Bit(uts.release)
                                              : QSysInfo::kernelVersion();
    return QStringLiteral("OS: %1 (%2)").arg(name, kernel);
}

QString ProcessorLine()
{
    QFile file(QStringLiteral("/proc/cpuinfo"));
    if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        while (!file.atEnd()) {
            const QString line = QString::fromUtf8(file.readLine());
            // The first model name line with a non-empty value after its colon wins; without one,
            // only the architecture is given.
            if (line.startsWith(QLatin1String("model name"))) {
                const QString model = line.section(QLatin1Char(':'), 1).simplified();
                if (!model.isEmpty())
                    return QStringLiteral("CPU: ") + model;
            }
        }
    }
    return QStringLiteral("CPU: ") + QSysInfo::currentCpuArchitecture();
}

quint64 PhysicalMemoryKilobytes()
{
    return TotalRamKilobytes();
}

QString MemoryLine(quint64 kilobytes)
{
    // Binary units, as the system's own tools count memory; the figure in the C
    // locale's form, like the other lines of the box.
    constexpr quint64 kPerMegabyte = 1024;
    constexpr quint64 kPerGigabyte = 1024 * 1024;
    if (kilobytes == 0)
        return QStringLiteral("Memory: unknown");
    // Below 1048576 KB the figure is whole megabytes, rounded down (524288 KB gives 512 MB); from
    // there it is gigabytes with one decimal (24746720 KB gives 23.6 GB).
    if (kilobytes < kPerGigabyte)
        return QStringLiteral("Memory: %1 MB").arg(kilobytes / kPerMegabyte);
    return QStringLiteral("Memory: %1 GB").arg(double(kilobytes) / double(kPerGigabyte), 0, 'f', 1);
}

QString MemoryLine()
{
    return MemoryLine(PhysicalMemoryKilobytes());
}

} // namespace machine
