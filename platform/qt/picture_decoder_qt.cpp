#include "platform/qt/picture_decoder_qt.h"

#include <unistd.h>

#include <QtCore/QFile>
#include <QtGui/QImage>
#include <QtGui/QImageReader>
#include <climits>
#include <string>

namespace platform {

namespace {

// Most megabytes one decoded frame may take, the size limit of the libraries' images.
constexpr int kAllocationLimitMegabytes = 1024;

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
        if (!file_->open(QIODevice::ReadOnly)) return false;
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
