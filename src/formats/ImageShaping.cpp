/*
 * Turns a file's content into runs that fit the chip, in a fixed order: read, move, crop, fill,
 * then compare the end with the chip size. Errors from reading or moving are rethrown as
 * ImageShapeError with the format attached.
 */
#include "ImageShaping.h"

#include "ImageOptions.h"

namespace formats {

namespace {

std::vector<MemoryRun> ReadAndMove(const std::string &content, FileFormat format, int64_t chipSize,
                                   const ImageShape &shape, bool shaped) {
    try {
        // Shaping works on the file's own addresses, which may lie beyond the chip.
        std::vector<MemoryRun> runs =
            LoadImage(content, format, shaped ? int64_t{1} << 32 : chipSize, shape.start);
        if (shape.offset)
            runs = OffsetImage(std::move(runs), *shape.offset);
        return runs;
    } catch (const FileFormatError &e) {
        ImageShapeError error(ImageShapeError::Code::Unreadable, e.what());
        error.format = format;
        throw error;
    }
}

} // namespace

std::vector<MemoryRun> ShapeImage(const std::string &content, FileFormat format, int64_t chipSize,
                                  const ImageShape &shape) {
    // A start address alone is no shaping: LoadImage applies it and checks the fit against the
    // chip itself.
    const bool shaped = shape.offset || shape.rangeStart || shape.fill;
    std::vector<MemoryRun> runs = ReadAndMove(content, format, chipSize, shape, shaped);
    if (!shaped)
        return runs;
    // rangeEnd is read without a test of its own, which relies on both bounds being given or
    // neither.
    if (shape.rangeStart)
        runs = CropImage(runs, *shape.rangeStart, *shape.rangeEnd);
    // The readers hand over at least one byte, so only the window can leave none.
    if (runs.empty()) {
        ImageShapeError error(ImageShapeError::Code::NothingInRange,
                              "no byte of the file lies in the range");
        error.format = format;
        error.rangeStart = shape.rangeStart.value_or(0);
        error.rangeEnd = shape.rangeEnd.value_or(0);
        throw error;
    }
    if (shape.fill) {
        // Without a range the fill spans the image itself: runs of 4 bytes at 0x10 and 2 bytes at
        // 0x20 become one run over [0x10, 0x22).
        const int64_t from = shape.rangeStart.value_or(runs.front().address);
        const int64_t to = shape.rangeEnd.value_or(ImageEnd(runs));
        runs = {FillImage(runs, *shape.fill, from, to)};
    }
    const int64_t end = ImageEnd(runs);
    // An image that fills a 256-byte chip has end 256 and passes; one byte more is refused with
    // lastAddress 256.
    if (end > chipSize) {
        ImageShapeError error(ImageShapeError::Code::BeyondChip,
                              "the file's bytes reach beyond the end of the chip");
        error.format = format;
        error.lastAddress = end - 1;
        error.chipSize = chipSize;
        throw error;
    }
    return runs;
}

} // namespace formats
