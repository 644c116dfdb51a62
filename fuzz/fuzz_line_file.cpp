// The line-file reader every list and settings file goes through.
// Input: the file's bytes.

#include "fuzz/fuzz_check.h"

#include "projects/line_file.h"

#include <QTemporaryDir>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace veltrane;
    static QTemporaryDir folder;
    FUZZ_CHECK(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("list.txt"));
    fuzz::writeFile(path.toStdString(), fuzz::asText(data, size));
    const auto lines = LineFile::read(path);
    FUZZ_CHECK(lines.has_value());
    for (const QString& line : *lines)
        FUZZ_CHECK(!line.contains(QLatin1Char('\r')) && !line.contains(QLatin1Char('\n')));

    // What was read is written and read back unchanged: a list survives being saved. (A first
    // line that starts with a byte-order mark is the one exception: the reader skips it.)
    const QString copy = folder.filePath(QStringLiteral("copy.txt"));
    FUZZ_CHECK(LineFile::write(copy, *lines));
    const auto again = LineFile::read(copy);
    FUZZ_CHECK(again.has_value());
    if (lines->isEmpty() || !lines->first().startsWith(QChar(0xFEFF)))
        FUZZ_CHECK(*again == *lines);
    return 0;
}
