/*
 * Backs the archive file interface with one FileStream, opened by the constructor and closed when
 * the object goes; calls pass straight through, except that a positioned write is made of two
 * steps.
 */
#include "zip/archive_file.h"

namespace quarvel {

namespace {

class TDiskArchiveFile : public TArchiveFile {
public:
    TDiskArchiveFile(const std::string& fileName, FileMode mode, ShareMode share) : file_(fileName, mode, share) {}

    const std::string& FileName() const override { return file_.FileName(); }
    std::int64_t Size() override { return file_.Size(); }
    std::size_t ReadAt(std::int64_t offset, void* buffer, std::size_t count) override {
        return file_.ReadAt(offset, buffer, count);
    }
    void WriteAt(std::int64_t offset, const void* buffer, std::size_t count) override {
        // The seek moves the stream's single position and WriteBuffer continues from there, so
        // nothing else may move it between the two.
        file_.Seek(offset, SeekOrigin::Begin);
        file_.WriteBuffer(buffer, count);
    }
    void Reserve(std::int64_t size) override { file_.Reserve(size); }
    void SetSize(std::int64_t size) override { file_.SetSize(size); }

private:
    FileStream file_;
};

}  // namespace

std::unique_ptr<TArchiveFile> OpenArchiveFile(const std::string& fileName, FileMode mode, ShareMode share) {
    return std::make_unique<TDiskArchiveFile>(fileName, mode, share);
}

}  // namespace quarvel
