#include "app/model/ByteCount.h"

#include <QLocale>

namespace pelloran {

QString formatByteCount(std::int64_t bytes) {
    if (bytes == 1) return QStringLiteral("1 byte");
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

}  // namespace pelloran
