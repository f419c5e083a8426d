// Hashes one file through the flasher's image hash and prints the seconds it took.
#include "Engine/ImageFlashEngine.h"

#include <QElapsedTimer>
#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: vexa-bench-hash <file>\n");
        return 2;
    }
    ImageFlashEngine engine(ImageFlashEngine::Tools{});
    QElapsedTimer timer;
    timer.start();
    const QString digest = engine.computeSHA256(QString::fromLocal8Bit(argv[1]));
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    std::printf("%s %.3f\n", digest.toLatin1().constData(), seconds);
    return 0;
}
