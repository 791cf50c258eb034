#include "ui/Fonts.h"

#include <QApplication>
#include <QFileInfo>
#include <QFontDatabase>

namespace {

// 8 pt at 96 dots per inch: a font height of -11.
constexpr int kMainPixelSize = 11;

QFont Pick(const QString& family, int pixelSize) {
    static const bool loaded = [] {
        // Not tahomabd.ttf: its outlines are those of the regular face and its advance widths
        // disagree with its own bold bitmaps ("/" is 6.35 pixels wide at 11 pixels, its bitmap
        // 5), so dates read "2026/ 12/ 15". Bold is made from the regular face instead.
        for (const char* name : {"tahoma.ttf", "ms_sans_serif.ttf"}) {
            const QString path = QStringLiteral("/usr/share/wine/fonts/") + QLatin1String(name);
            if (QFileInfo::exists(path))
                QFontDatabase::addApplicationFont(path);
        }
        return true;
    }();
    (void)loaded;
    QFont font = QFontDatabase::hasFamily(family) ? QFont(family) : QApplication::font();
    font.setPixelSize(pixelSize);
    return font;
}

} // namespace

QFont MainWindowFont() {
    QFont font = Pick(QStringLiteral("Tahoma"), kMainPixelSize);
    font.setBold(true);
    return font;
}

QFont DialogFont(int pixelSize) {
    return Pick(QStringLiteral("MS Sans Serif"), pixelSize);
}
