// The floor of the import benchmark: a bare expat parse of standard input that only counts start
// elements and pieces of character data, as cheap as reading the XML can be. Prints the counts.
#include <expat.h>
#include <unistd.h>

#include <cstdio>

namespace {
struct Counts {
    unsigned long long elements = 0;
    unsigned long long characterData = 0;
};
void XMLCALL onStart(void* data, const XML_Char*, const XML_Char**) { ++static_cast<Counts*>(data)->elements; }
void XMLCALL onCharacters(void* data, const XML_Char*, int) { ++static_cast<Counts*>(data)->characterData; }
} // namespace

int main() {
    Counts counts;
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetUserData(parser, &counts);
    XML_SetStartElementHandler(parser, onStart);
    XML_SetCharacterDataHandler(parser, onCharacters);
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
    std::printf("%llu %llu\n", counts.elements, counts.characterData);
    return 0;
}
