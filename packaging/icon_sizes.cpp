// Build tool: writes the application icon at the sizes of the hicolor theme.
// Usage: vx_icon_sizes <source.png> <output folder> <size>...
// Each size N becomes <output folder>/N.png, N×N pixels.
#include <QImage>
#include <QString>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <source.png> <output folder> <size>...\n", argv[0]);
        return 2;
    }
    const QImage source(QString::fromLocal8Bit(argv[1]));
    if (source.isNull() || source.width() != source.height()) {
        std::fprintf(stderr, "%s: not a square image\n", argv[1]);
        return 1;
    }
    for (int i = 3; i < argc; ++i) {
        const int size = QString::fromLatin1(argv[i]).toInt();
        // Only ever scale down: an enlarged icon looks blurred.
        if (size <= 0 || size > source.width()) {
            std::fprintf(stderr, "%s: size %s is outside 1..%d\n", argv[0], argv[i],
                         source.width());
            return 1;
        }
        const QImage icon =
            source.convertToFormat(QImage::Format_ARGB32)
                .scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const QString path = QString::fromLocal8Bit(argv[2]) + QStringLiteral("/%1.png").arg(size);
        if (!icon.save(path, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
