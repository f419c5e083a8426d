// Prints, as a JSON array, the health report the engine reads from every NVMe controller of
// this machine. The guest tests compare it with the controller QEMU emulates.
#include "Engine/NVMeSmartEngine.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <cstdio>

int main()
{
    QJsonArray reports;
    for (const NVMeSmartReport& report : NVMeSmartEngine().readAllNVMeReports())
        reports.append(report.toJson());
    const QByteArray json = QJsonDocument(reports).toJson(QJsonDocument::Compact);
    std::fwrite(json.constData(), 1, size_t(json.size()), stdout);
    std::fputc('\n', stdout);
    return 0;
}
