// The floor of the import benchmark: a bare expat parse of standard input that only counts
// elements, as cheap as reading the XML can be. Prints the count.
#include <expat.h>
#include <unistd.h>

#include <cstdio>

namespace {
void XMLCALL onStart(void* data, const XML_Char*, const XML_Char**) { ++*static_cast<unsigned long long*>(data); }
} // namespace

int main() {
    unsigned long long elements = 0;
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetUserData(parser, &elements);
    XML_SetStartElementHandler(parser, onStart);
    for (;;) {
        void* buffer = XML_GetBuffer(parser, 1 << 18);
        const ssize_t n = read(0, buffer, 1 << 18);
        if (n < 0) return 2;
        if (XML_ParseBuffer(parser, static_cast<int>(n), n == 0) != XML_STATUS_OK) {
            std::fprintf(stderr, "expat: %s\n", XML_ErrorString(XML_GetErrorCode(parser)));
            return 1;
        }
        if (n == 0) break;
    }
    XML_ParserFree(parser);
    std::printf("%llu\n", elements);
    return 0;
}
