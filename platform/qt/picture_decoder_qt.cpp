#include "platform/qt/picture_decoder_qt.h"

#include <unistd.h>

#include <QtCore/QFile>
#include <QtCore/QtEndian>
#include <QtGui/QImage>
#include <QtGui/QImageReader>
#include <climits>
#include <string>

namespace platform {

namespace {

// Most megabytes one decoded frame may take, the size limit of the libraries' images.
constexpr int kAllocationLimitMegabytes = 1024;

// Whether the file is an uncompressed BMP whose rows, as its header claims them, take more
// bytes than the whole file has. The reader fills in the rows a file lacks, so a header of a
// few bytes claiming a huge size would have a picture of that size made, and converted, from
// next to nothing. No such file is well formed: its rows are stored as they stand. Compressed
// rows (run lengths) may describe a large picture in a few bytes and are left to the reader.
bool ClaimsMoreRowsThanItHolds(QFile& file) {
    // The file header (14 bytes), then the size of the picture header and its first fields.
    const QByteArray head = file.peek(34);
    if (head.size() < 26 || !head.startsWith("BM")) return false;
    const auto* b = reinterpret_cast<const uchar*>(head.constData());
    const quint32 headerSize = qFromLittleEndian<quint32>(b + 14);
    int64_t width = 0;
    int64_t height = 0;
    uint32_t bits = 0;
    if (headerSize == 12) {
        // The oldest header: 16-bit sides and never compressed.
        width = qFromLittleEndian<quint16>(b + 18);
        height = qFromLittleEndian<quint16>(b + 20);
        bits = qFromLittleEndian<quint16>(b + 24);
    } else if (headerSize >= 40 && head.size() >= 34) {
        // Uncompressed rows are plain (0) or with bit-field masks (3); in the 64-byte header
        // of the other family 3 stands for a compression.
        const quint32 compression = qFromLittleEndian<quint32>(b + 30);
        if (compression != 0 && (compression != 3 || headerSize == 64)) return false;
        width = qFromLittleEndian<qint32>(b + 18);
        height = qFromLittleEndian<qint32>(b + 22);
        bits = qFromLittleEndian<quint16>(b + 28);
        // A negative height stores the top row first.
        if (height < 0) height = -height;
    } else {
        return false;
    }
    if (width <= 0 || height <= 0 || bits == 0) return false;
    // Each row is rounded up to whole 32-bit words.
    const int64_t rowBytes = (width * bits + 31) / 32 * 4;
    return rowBytes > file.size() / height;
}

class QtPicture : public Picture {
  public:
    explicit QtPicture(const QString& path) : path_(path) {}

    bool Open() {
        if (!Begin()) return false;
        const int count = reader_->imageCount();
        count_ = count > 0 ? uint32_t(count) : 1;
        return SelectFrame(0);
    }

    uint32_t GetFrameCount() override { return count_; }

    bool SelectFrame(uint32_t index) override {
        if (index >= count_) return false;
        if (!current_.isNull() && index == currentIndex_) return true;
        // The readers go forward only: an earlier frame starts the file over.
        if (index < nextIndex_ && !Begin()) return false;
        current_ = QImage();
        while (nextIndex_ <= index) {
            QImage image = reader_->read();
            if (image.isNull()) return false;
            if (nextIndex_++ == index) current_ = image;
        }
        currentIndex_ = index;
        return true;
    }

    PicturePixelForm GetPixelForm() override {
        // A palette with transparent entries (a palette PNG with a transparency chunk, a GIF
        // with a transparent index) makes a picture with alpha: its palette indices alone would
        // lose the transparency.
        if (current_.hasAlphaChannel()) return PicturePixelForm::Alpha;
        switch (current_.format()) {
            case QImage::Format_Mono:
            case QImage::Format_MonoLSB:
            case QImage::Format_Indexed8:
                return PicturePixelForm::Indexed;
            default:
                return PicturePixelForm::Opaque;
        }
    }

    bool GetPalette(std::vector<uint32_t>& entries) override {
        // A colour 0xAARRGGBB is the word of blue, green, red and alpha bytes.
        const QList<QRgb> table = current_.colorTable();
        if (table.isEmpty()) return false;
        entries.assign(table.begin(), table.end());
        return true;
    }

    int32_t GetWidth() override { return current_.width(); }
    int32_t GetHeight() override { return current_.height(); }

    bool LockRows(PictureRowForm form, PictureRows& rows) override {
        if (current_.isNull()) return false;
        QImage::Format format = QImage::Format_RGB32;
        switch (form) {
            case PictureRowForm::PremultipliedArgb32:
                format = QImage::Format_ARGB32_Premultiplied;
                break;
            case PictureRowForm::Argb32:
                format = QImage::Format_ARGB32;
                break;
            case PictureRowForm::Rgb32:
                format = QImage::Format_RGB32;
                break;
            case PictureRowForm::Indexed8:
                format = QImage::Format_Indexed8;
                break;
        }
        locked_ = current_.convertToFormat(format);
        if (locked_.isNull()) return false;
        rows.width = locked_.width();
        rows.height = locked_.height();
        rows.pixels = locked_.constBits();
        rows.stride = locked_.bytesPerLine();
        return true;
    }

    void UnlockRows() override { locked_ = QImage(); }

  private:
    bool Begin() {
        reader_.reset();
        file_ = std::make_unique<QFile>(path_);
        if (!file_->open(QIODevice::ReadOnly) || ClaimsMoreRowsThanItHolds(*file_)) return false;
        // Read from the opened file itself, so that no other name is ever tried.
        reader_ = std::make_unique<QImageReader>(file_.get());
        reader_->setAllocationLimit(kAllocationLimitMegabytes);
        nextIndex_ = 0;
        current_ = QImage();
        return reader_->canRead();
    }

    QString path_;
    std::unique_ptr<QFile> file_;
    std::unique_ptr<QImageReader> reader_;
    uint32_t count_ = 0;
    uint32_t nextIndex_ = 0;
    uint32_t currentIndex_ = 0;
    QImage current_;
    QImage locked_;
};

class QtPictureDecoder : public PictureDecoder {
  public:
    std::unique_ptr<Picture> OpenFile(const std::string& path) override {
        if (path.empty()) return nullptr;
        // An absolute path, so that no name is taken for one of Qt's resources.
        std::string absolute = path;
        if (absolute[0] != '/') {
            char folder[PATH_MAX];
            if (!getcwd(folder, sizeof folder)) return nullptr;
            absolute = std::string(folder) + "/" + absolute;
        }
        auto picture = std::make_unique<QtPicture>(QString::fromStdString(absolute));
        if (!picture->Open()) return nullptr;
        return picture;
    }
};

}  // namespace

std::unique_ptr<PictureDecoder> CreateQtPictureDecoder() { return std::make_unique<QtPictureDecoder>(); }

void InstallQtPictureDecoder() { SetPictureDecoderFactory(CreateQtPictureDecoder); }

}  // namespace platform

// Linking the Qt library in makes its decoder the one start-ups use: the build names this
// symbol as needed by every program that links the library, so this file is always in it, and
// the registration runs as the program starts.
extern "C" int kot_platform_qt_picture_decoder_linked;
int kot_platform_qt_picture_decoder_linked = [] {
    platform::SetLinkedPictureDecoderFactory(platform::CreateQtPictureDecoder);
    return 1;
}();
