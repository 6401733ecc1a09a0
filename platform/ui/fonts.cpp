/*
 * Builds a font for a requested family, registering Qt's process-wide substitutions once, before
 * the first font is made.
 */
#include "platform/ui/fonts.h"

#include <QFontInfo>
#include <QString>
#include <QStringList>
#include <mutex>

namespace ui {

QFont DesignFont(const std::string& family, double pointSize, bool bold) {
    static std::once_flag once;
    std::call_once(once, [] {
        QFont::insertSubstitutions("Arial", {"Liberation Sans", "Arimo", "DejaVu Sans"});
        QFont::insertSubstitutions("MS Sans Serif", {"Liberation Sans", "Arimo", "DejaVu Sans"});
        QFont::insertSubstitutions("Verdana", {"DejaVu Sans", "Liberation Sans"});
    });
    const QString name = QString::fromUtf8(family.data(), static_cast<qsizetype>(family.size()));
    QFont font(name);
    font.setStyleHint(QFont::SansSerif);
    // Qt rejects sizes of zero or less, so the default size stays in that case.
    if (pointSize > 0) font.setPointSizeF(pointSize);
    font.setBold(bold);
    const QString face = QFontInfo(font).family();
    // Families with registered substitutes keep their requested name; others take the name of the
    // face Qt resolved.
    if (QFont::substitutes(name).isEmpty() && face.compare(name, Qt::CaseInsensitive) != 0)
        font.setFamily(face);
    return font;
}

}  // namespace ui
