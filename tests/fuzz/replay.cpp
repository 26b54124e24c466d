// Runs a fuzz target over the files of its seed corpus, for the normal test suite.
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Provided by the fuzz target linked with this runner; its return value is ignored.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

int main(int argc, char **argv)
{
    int files = 0;
    for (int i = 1; i < argc; i++) {
        DIR *d = opendir(argv[i]);
        if (!d) {
            fprintf(stderr, "cannot open %s\n", argv[i]);
            return 2;
        }
        while (dirent *e = readdir(d)) {
            // Skips "." and ".." and any hidden file.
            if (e->d_name[0] == '.')
                continue;
            std::ifstream in(std::string(argv[i]) + "/" + e->d_name, std::ios::binary);
            if (!in)
                continue;
            std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
            files++;
        }
        closedir(d);
    }
    printf("%d inputs replayed\n", files);
    // Returns 1 when no input was replayed, so an empty or misnamed corpus fails rather than
    // passes.
    return files > 0 ? 0 : 1;
}
