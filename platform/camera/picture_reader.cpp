// glimpy-pictures.so: the toolkit's image readers behind ReadPictureFile
// (picture_files.h), in a module of its own so that only a program that
// reads a picture loads them.
#include <QImage>
#include <QString>
#include <cstdint>
#include <cstring>

extern "C" __attribute__((visibility("default"))) bool glimpy_read_picture(const char* path,
                                                                           int width, int height,
                                                                           uint8_t* rgb) {
    QImage image;
    if (!image.load(QString::fromLocal8Bit(path))) return false;
    image = image.convertToFormat(QImage::Format_RGB888)
                .scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    for (int y = 0; y < height; ++y)
        std::memcpy(rgb + size_t(y) * width * 3, image.constScanLine(y), size_t(width) * 3);
    return true;
}
