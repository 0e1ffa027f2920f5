// The program's texts are Windows-1252 (as its record files and registry
// hold them); Qt's are Unicode. Every window crosses between the two here.
#pragma once

#include <QString>
#include <string>
#include <string_view>

#include "platform/text.h"

namespace quillmar {

inline QString ToQt(std::string_view cp1252) { return QString::fromStdString(Cp1252ToUtf8(cp1252)); }

// Characters Windows-1252 cannot hold become what Utf8ToCp1252 makes of them.
inline std::string FromQt(const QString& text) { return Utf8ToCp1252(text.toStdString()); }

}  // namespace quillmar
