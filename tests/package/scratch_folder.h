// A fresh folder under the system's temporary folder for one test, removed
// with everything in it when the test ends.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>

namespace quarvel::testing {

class ScratchFolder {
public:
    // A new object always starts with an empty folder of its own, so tests running side by side do
    // not share files.
    ScratchFolder() {
        std::random_device random;
        auto base = std::filesystem::temp_directory_path();
        for (;;) {
            path_ = base / ("quarvel-test-" + std::to_string(random()));
            // False means the name is already taken, and another number is drawn. Other failures
            // throw out of the constructor.
            if (std::filesystem::create_directory(path_)) break;
        }
    }
    ~ScratchFolder() {
        std::error_code ignored;
        // The error_code form keeps a failed removal from throwing out of the destructor, which
        // would end the whole test program.
        std::filesystem::remove_all(path_, ignored);
    }
    // A copy would remove the folder while the first object still uses it.
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    // The folder without a final separator.
    std::string Dir() const { return path_.string(); }
    std::string Path(const std::string& name) const { return (path_ / name).string(); }

    std::string Write(const std::string& name, const std::string& bytes) const {
        std::filesystem::path file = path_ / name;
        // Lets name hold subfolders, as in "a/b.bin".
        std::filesystem::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return file.string();
    }

private:
    std::filesystem::path path_;
};

inline std::string ReadFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace quarvel::testing
