// The XML event source: names as written, decoded text in pieces, failures with a position, and
// the protections (entity expansion, external entities, handler abort).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "import/xml_event_source.h"

namespace quillstead {
namespace {

// Records every event as one line of text.
struct Recorder : XmlEventHandler {
    // Start and end tags land here in the order the parser reports them, while character data goes
    // to text. A log such as "<b></b>" therefore says nothing about whether the element held text.
    std::string log;
    std::string text;
    // While this is empty the handler never aborts.
    std::string abortOn;
    // The tag is logged before abort is called, so the element that stops the parse still appears
    // in the log.
    void startElement(std::string_view qname, const XmlAttributes& atts) override {
        log += "<" + std::string(qname);
        // raw() is a flat list of name, value, name, value, ended by a null name, which is why the
        // loop steps by two. It also accepts a null list.
        for (const char** a = atts.raw(); a && a[0]; a += 2) log += std::string(" ") + a[0] + "=" + a[1];
        log += ">";
        if (!abortOn.empty() && qname == abortOn) abort("stopped at " + abortOn);
    }
    // Appends rather than assigns, because one run of text can arrive in several calls.
    void characters(std::string_view data) override { text += data; }
    void endElement(std::string_view qname) override { log += "</" + std::string(qname) + ">"; }
};

TEST(XmlEventSource, NamesArriveAsWrittenAndTextDecoded) {
    Recorder r;
    const auto result = parseXml(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<w:document xmlns:w=\"urn:w\"><w:p w:rsid=\"1\" val=\"a&amp;b\"><w:t>x &lt; y &#x263A;</w:t></w:p></w:document>",
        r);
    EXPECT_TRUE(result.wellFormed) << result.message;
    // The xmlns declaration shows up as an ordinary attribute and prefixes stay on the names, so
    // no namespace resolution takes place. Attributes keep their written order.
    EXPECT_EQ(r.log, "<w:document xmlns:w=urn:w><w:p w:rsid=1 val=a&b><w:t></w:t></w:p></w:document>");
    EXPECT_EQ(r.text, "x < y \u263A");
}

TEST(XmlEventSource, AttributeLookupPrefersThePrefixedName) {
    const char* atts[] = {"val", "bare", "w:val", "prefixed", "r:embed", "rId1", nullptr};
    const XmlAttributes a(atts);
    // The prefixed name wins even though the bare one comes first in the list.
    EXPECT_STREQ(a.getPrefixedOrBare("w:val"), "prefixed");
    EXPECT_STREQ(a.get("val"), "bare");
    // Null because neither "w:embed" nor "embed" is in the list; "r:embed" does not count, as its
    // prefix differs.
    EXPECT_STREQ(a.getPrefixedOrBare("w:embed"), nullptr);
    EXPECT_STREQ(a.getPrefixedOrBare("r:embed"), "rId1");
    const char* bareOnly[] = {"embed", "rId2", nullptr};
    EXPECT_STREQ(XmlAttributes(bareOnly).getPrefixedOrBare("r:embed"), "rId2");
    EXPECT_EQ(localName("w:p"), "p");
    // With several colons, everything up to the last one is dropped.
    EXPECT_EQ(localName("a:b:c"), "c");
    EXPECT_EQ(localName("p"), "p");
}

TEST(XmlEventSource, LongTextArrivesWholeAcrossChunks) {
    std::string big(700000, 'a');
    Recorder r;
    EXPECT_TRUE(parseXml("<t>" + big + "</t>", r).wellFormed);
    EXPECT_EQ(r.text, big);
}

// A source that hands the document over a few bytes at a time, as a slow inflater might.
XmlChunkSource trickle(const std::string& xml) {
    // Offset and step live in the mutable lambda and carry over between calls. Piece sizes run 1,
    // 2, up to 7, then 1 again, cut to the capacity and to what remains; once all is handed out
    // the result is 0. The string is captured by reference, so it must outlive the source.
    return [&xml, offset = std::size_t(0), step = std::size_t(0)](char* buffer, std::size_t capacity) mutable {
        const std::size_t n = std::min({capacity, xml.size() - offset, 1 + step++ % 7});
        std::memcpy(buffer, xml.data() + offset, n);
        offset += n;
        return n;
    };
}

TEST(XmlEventSource, LongTokensArriveWholeHoweverTheBytesArrive) {
    // Tokens far longer than one feed: an attribute, a comment and a start tag, then ordinary
    // content, then a mismatched end whose position must not depend on how the bytes came.
    const std::string value(3'000'000, 'v');
    const std::string xml = "<a>\n<b k=\"" + value + "\"/><!--" + std::string(1'000'000, 'c') +
                            " --><c " + std::string(600'000, ' ') + "x=\"1\">text</c></b>";
    Recorder whole, pieces;
    const auto a = parseXml(xml, whole);
    const auto b = parseXmlFrom(trickle(xml), pieces);
    EXPECT_EQ(whole.log, "<a><b k=" + value + "></b><c x=1></c>");
    EXPECT_EQ(pieces.log, whole.log);
    EXPECT_EQ(pieces.text, "\ntext");
    EXPECT_FALSE(b.wellFormed);
    // The full messages are compared, so the column must agree as well, although only the line is
    // spelled out below.
    EXPECT_EQ(b.message, a.message);
    EXPECT_EQ(a.message.rfind("mismatched tag at line 2, column ", 0), 0u) << a.message;
}

TEST(XmlEventSource, MalformedInputFailsWithAPositionAfterDeliveringWhatCameBefore) {
    // Columns count from 1. In the first case "</a>" starts at column 7 and the reported 9 is its
    // name; in the second, 10 is the second x. Input that ends too early is reported one past its
    // last character, hence column 4 for "<a>" and column 1 for the empty document.
    const std::pair<std::string, std::string> cases[] = {
        {"<a><b></a>", "mismatched tag at line 1, column 9"},
        {"<a>\n<b x='1' x='2'/></a>", "duplicate attribute at line 2, column 10"},
        {"<a>\xff\xfe</a>", "not well-formed (invalid token) at line 1, column 4"},
        {"<a>", "no element found at line 1, column 4"},
        {"", "no element found at line 1, column 1"},
        {"<a/><b/>", "junk after document element at line 1, column 5"},
    };
    for (const auto& [xml, message] : cases) {
        Recorder r;
        const auto result = parseXml(xml, r);
        EXPECT_FALSE(result.wellFormed) << xml;
        EXPECT_EQ(result.message, message) << xml;
    }
    Recorder r;
    parseXml("<a><b/><c></a>", r);
    // The mismatched "</a>" itself produces no end event.
    EXPECT_EQ(r.log, "<a><b></b><c>");
}

TEST(XmlEventSource, EntityExpansionBombsFailInsteadOfExhaustingMemory) {
    std::string xml = "<!DOCTYPE lolz [<!ENTITY lol0 \"lollollollollollollollollollol\">";
    for (int i = 1; i < 10; ++i)
        xml += "<!ENTITY lol" + std::to_string(i) + " \"" + [&] {
            std::string s;
            // Each level refers ten times to the one below, so lol9 stands for 10^9 copies of
            // lol0.
            for (int k = 0; k < 10; ++k) s += "&lol" + std::to_string(i - 1) + ";";
            return s;
        }() + "\">";
    xml += "]><a>&lol9;</a>";
    Recorder r;
    const auto result = parseXml(xml, r);
    EXPECT_FALSE(result.wellFormed);
    // The parse has to fail early: text already delivered stays in the recorder, so its size shows
    // how far the expansion got.
    EXPECT_LT(r.text.size(), 100000000u);
}

TEST(XmlEventSource, ExternalEntitiesAreNeverLoaded) {
    Recorder r;
    const auto result = parseXml(
        "<!DOCTYPE a [<!ENTITY ext SYSTEM \"file:///etc/hostname\"><!ENTITY % p SYSTEM \"file:///etc/passwd\"> %p;]>"
        "<a>[&ext;]</a>",
        r);
    EXPECT_TRUE(result.wellFormed) << result.message;
    // The brackets prove that the text around the reference still arrives, while the reference
    // itself adds nothing and is not an error.
    EXPECT_EQ(r.text, "[]");
}

TEST(XmlEventSource, AHandlerAbortEndsTheParseWithItsReason) {
    Recorder r;
    r.abortOn = "stop";
    const auto result = parseXml("<a><b/><stop/><after/></a>", r);
    EXPECT_FALSE(result.wellFormed);
    // The message is exactly the handler's reason, with no position added.
    EXPECT_EQ(result.message, "stopped at stop");
    EXPECT_EQ(r.log, "<a><b></b><stop>");
}

TEST(XmlEventSource, ExceptionsFromTheChunkSourcePassThrough) {
    Recorder r;
    int calls = 0;
    EXPECT_THROW(parseXmlFrom(
                     [&](char* buf, std::size_t) -> std::size_t {
                         // The first call succeeds, so the exception is thrown in the middle of a
                         // parse, inside an unfinished tag, and must reach the caller instead of
                         // becoming a result.
                         if (calls++) throw std::runtime_error("damaged");
                         buf[0] = '<';
                         buf[1] = 'a';
                         return 2;
                     },
                     r),
                 std::runtime_error);
}

// Every event and where it lies, so two parses can be compared whole.
struct SpanLog : XmlEventHandler {
    std::vector<std::string> events;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
    std::string abortOn;
    void note(const char* kind, std::string_view what) {
        events.push_back(kind + std::string(what));
        spans.emplace_back(eventSpan().offset, eventSpan().length);
    }
    void startElement(std::string_view qname, const XmlAttributes& atts) override {
        std::string what(qname);
        for (const char** a = atts.raw(); a[0]; a += 2) what += std::string(" ") + a[0] + "=" + a[1];
        note("<", what);
        if (!abortOn.empty() && qname == abortOn) abort("stopped at " + abortOn);
    }
    void characters(std::string_view data) override { note("t", data); }
    void endElement(std::string_view qname) override { note("/", qname); }
};

XmlChunkSource whole(const std::string& xml) {
    return [&xml, offset = std::size_t(0)](char* buffer, std::size_t capacity) mutable {
        const std::size_t n = std::min(capacity, xml.size() - offset);
        std::memcpy(buffer, xml.data() + offset, n);
        offset += n;
        return n;
    };
}

TEST(XmlEventSource, ParsingOnItsOwnThreadDeliversExactlyTheSameEvents) {
    // Records far larger than one block of the hand-over (an attribute, a text, a start tag with
    // many attributes), nesting, entities, an internal DTD's default attribute, and failures.
    std::string manyAttributes = "<m";
    for (int i = 0; i < 40; ++i) manyAttributes += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
    manyAttributes += "/>";
    const std::string big(1'500'000, 'x');
    const std::string documents[] = {
        "<w:document xmlns:w=\"urn:w\"><w:body><w:p><w:r><w:t xml:space=\"preserve\"> a &amp; b </w:t></w:r></w:p>"
        "<w:p/></w:body></w:document>",
        "<!DOCTYPE a [<!ATTLIST b d CDATA \"dflt\">]><a>\n<b k=\"" + big + "\"/><c>" + big + "</c>" + manyAttributes + "</a>",
        "<a><b><c></b></a>",
        "<a>text",
        "",
    };
    for (const auto& xml : documents) {
        SCOPED_TRACE(xml.substr(0, 60));
        SpanLog direct;
        const auto a = parseXmlFrom(whole(xml), direct);
        for (bool spans : {true, false}) {
            SpanLog threaded;
            const auto b = parseXmlFromOnTwoThreads(trickle(xml), threaded, spans);
            EXPECT_EQ(b.wellFormed, a.wellFormed);
            EXPECT_EQ(b.message, a.message);
            EXPECT_EQ(threaded.events, direct.events);
            if (spans) EXPECT_EQ(threaded.spans, direct.spans);
            else EXPECT_EQ(threaded.spans, decltype(threaded.spans)(threaded.spans.size(), {0, 0}));
        }
    }
    // The default attribute does arrive, so the comparison above covers it.
    SpanLog defaults;
    parseXml(documents[1], defaults);
    ASSERT_GE(defaults.events.size(), 3u);
    EXPECT_EQ(defaults.events[2], "<b k=" + big + " d=dflt");
}

TEST(XmlEventSource, ParsingOnItsOwnThreadStopsAtAnAbortAndPassesExceptionsOn) {
    // The abort comes at an event too large to be copied, which the parsing thread waits to see
    // handled, and many blocks of events follow, which it must not wait to hand over.
    const std::string big(600'000, 'v');
    std::string xml = "<a><stop k=\"" + big + "\"/>";
    for (int i = 0; i < 200'000; ++i) xml += "<after>x</after>";
    xml += "</a>";
    SpanLog r;
    r.abortOn = "stop";
    const auto result = parseXmlFromOnTwoThreads(whole(xml), r);
    EXPECT_FALSE(result.wellFormed);
    EXPECT_EQ(result.message, "stopped at stop");
    EXPECT_EQ(r.events, (std::vector<std::string>{"<a", "<stop k=" + big}));

    // A source that fails after a few complete feeds: what they held arrives, then the exception.
    std::string body = "<a>";
    for (int i = 0; i < 100'000; ++i) body += "<b/>";
    std::size_t offset = 0;
    SpanLog partial;
    EXPECT_THROW(parseXmlFromOnTwoThreads(
                     [&](char* buffer, std::size_t capacity) -> std::size_t {
                         if (offset >= body.size()) throw std::runtime_error("damaged");
                         const std::size_t n = std::min(capacity, body.size() - offset);
                         std::memcpy(buffer, body.data() + offset, n);
                         offset += n;
                         return n;
                     },
                     partial),
                 std::runtime_error);
    SpanLog expected;
    offset = 0;
    EXPECT_THROW(parseXmlFrom(
                     [&](char* buffer, std::size_t capacity) -> std::size_t {
                         if (offset >= body.size()) throw std::runtime_error("damaged");
                         const std::size_t n = std::min(capacity, body.size() - offset);
                         std::memcpy(buffer, body.data() + offset, n);
                         offset += n;
                         return n;
                     },
                     expected),
                 std::runtime_error);
    EXPECT_GT(expected.events.size(), 1000u);
    EXPECT_EQ(partial.events, expected.events);
}


// --- parsing in pieces ---------------------------------------------------------------------

// Events with adjacent character data joined (pieces may split it elsewhere), and the spans of
// the element events.
struct JoinedLog : XmlEventHandler {
    std::vector<std::string> events;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
    std::string abortOn, throwOn;
    void startElement(std::string_view qname, const XmlAttributes& atts) override {
        std::string what(qname);
        for (const char** a = atts.raw(); a[0]; a += 2) what += std::string(" ") + a[0] + "=" + a[1];
        events.push_back("<" + what);
        spans.emplace_back(eventSpan().offset, eventSpan().length);
        if (!abortOn.empty() && qname == abortOn) abort("stopped at " + abortOn);
        if (!throwOn.empty() && qname == throwOn) throw std::runtime_error("thrown at " + throwOn);
    }
    void characters(std::string_view data) override {
        if (events.empty() || events.back()[0] != 't') events.push_back("t");
        events.back() += data;
    }
    void endElement(std::string_view qname) override {
        events.push_back("/" + std::string(qname));
        spans.emplace_back(eventSpan().offset, eventSpan().length);
    }
};

struct PieceOutcome {
    int taken = 0;   // piece sizes whose parse stood
    int refused = 0; // piece sizes that asked for a parse of the whole instead
};

// Parses `xml` whole and in pieces of every size up to its length (so that cuts fall everywhere)
// and checks that whatever the pieces return is exactly the whole parse's.
PieceOutcome comparePieces(const std::string& xml, const std::string& abortOn = "") {
    JoinedLog direct;
    direct.abortOn = abortOn;
    const auto a = parseXmlFrom(whole(xml), direct);
    PieceOutcome outcome;
    for (std::size_t size = 1; size <= xml.size() + 1; size += 1 + size / 8) {
        SCOPED_TRACE("piece size " + std::to_string(size));
        JoinedLog pieces;
        pieces.abortOn = abortOn;
        const auto b = parseXmlFromInPieces(trickle(xml), pieces, 3, size);
        if (!b) {
            ++outcome.refused;
            continue;
        }
        ++outcome.taken;
        EXPECT_EQ(b->wellFormed, a.wellFormed);
        EXPECT_EQ(b->message, a.message);
        EXPECT_EQ(pieces.events, direct.events);
        EXPECT_EQ(pieces.spans, direct.spans);
        // Without spans, the same events, and no positions.
        JoinedLog bare;
        bare.abortOn = abortOn;
        const auto c = parseXmlFromInPieces(trickle(xml), bare, 3, size, false);
        if (!c) {
            ADD_FAILURE() << "refused without spans only";
            continue;
        }
        EXPECT_EQ(c->message, a.message);
        EXPECT_EQ(bare.events, direct.events);
        EXPECT_EQ(bare.spans, decltype(bare.spans)(bare.spans.size(), {0, 0}));
    }
    return outcome;
}

std::string wordLike(int paragraphs) {
    std::string xml = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\r\n"
                      "<w:document xmlns:w=\"urn:w\"><w:body>";
    for (int i = 0; i < paragraphs; ++i) {
        xml += "<w:p><w:pPr><w:pStyle w:val=\"H" + std::to_string(i % 3) + "\"/></w:pPr><w:r><w:t xml:space=\"preserve\">"
               "text " + std::to_string(i) + " &amp; &#x263A; \xC3\xA9</w:t></w:r></w:p>\n";
        if (i % 4 == 1)
            xml += "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>cell</w:t></w:r></w:p><w:p/></w:tc>"
                   "<w:tc><w:tbl><w:tr><w:tc><w:p><w:r><w:t>inner</w:t></w:r></w:p></w:tc></w:tr></w:tbl></w:tc>"
                   "</w:tr></w:tbl>";
    }
    return xml + "<w:sectPr/></w:body></w:document>";
}

TEST(XmlEventSource, PiecesGiveTheEventsOfAParseOfTheWhole) {
    // Cuts inside tables and nested tables, text with references, a byte order mark, an element
    // named like the pieces' own wrapper closing across a cut, what may follow the root.
    const std::string documents[] = {
        wordLike(12),
        "<r><a>1</a><a>2<b/></a><a>3</a></r>",
        "<doc><x><r>in</r></x><r><q/>ok</r></doc>  <!-- done --><?pi after?>\n",
        "<a><b>x</b><b >y</b ><b\n>z</b\n></a>",
    };
    for (const auto& xml : documents) {
        SCOPED_TRACE(xml.substr(0, 60));
        const PieceOutcome outcome = comparePieces(xml);
        // Only the sizes that leave no end tag after the head fall back to the single-piece case.
        EXPECT_EQ(outcome.refused, 0);
        EXPECT_GT(outcome.taken, 3);
    }
}

TEST(XmlEventSource, PiecesThatCannotStandForTheWholeAreRefused) {
    // Each case either comes out exactly as a parse of the whole or is refused; `refused` says
    // whether some cut must be refused.
    const std::string padding = "<p>pad</p><p>pad</p><p>pad</p>";
    struct Case {
        const char* what;
        std::string xml;
        bool refused;
    };
    const Case cases[] = {
        {"end tag in a comment", "<d>" + padding + "<!-- </p> </x> -->" + padding + "</d>", true},
        {"end tag in CDATA", "<d>" + padding + "<![CDATA[ </p> ]]></p>" + padding + "</d>", true},
        {"end tag in a processing instruction", "<d>" + padding + "<?pi </p> ?>" + padding + "</d>", true},
        {"markup-like text in attributes", "<d>" + padding + "<p a=\"x>&lt;/p>\" b='&#60;/p>'>t</p>" + padding + "</d>", false},
        {"entity from the DTD", "<!DOCTYPE d [<!ENTITY e \"</p>\">]><d>" + padding + "<p>&e;" + padding + "</p></d>", true},
        {"default attribute from the DTD", "<!DOCTYPE d [<!ATTLIST p k CDATA \"v\">]><d>" + padding + padding + "</d>", true},
        {"other encoding", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><d>" + padding + "<p>\xE9</p>" + padding + "</d>", true},
        {"mismatched tag in a middle piece", "<d>" + padding + "<p><q></p></q>" + padding + "</d>", true},
        {"undefined entity in a middle piece", "<d>" + padding + "<p>&nope;</p>" + padding + "</d>", true},
        {"element after the root", "<d>" + padding + "</d><e>" + padding + "</e>", true},
        {"text after the root", "<d>" + padding + padding + "</d>junk", true},
        {"root left open", "<d>" + padding + padding, true},
        {"extra end tag", "<d>" + padding + "</d></d>", true},
        {"end tag of an element never opened", "<d>" + padding + "</q>" + padding + "</d>", true},
        {"unclosed token at the end", "<d>" + padding + padding + "</d><!--", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const PieceOutcome outcome = comparePieces(c.xml);
        if (c.refused) EXPECT_GT(outcome.refused, 0);
        else EXPECT_EQ(outcome.refused, 0);
    }
}

TEST(XmlEventSource, PiecesStopAtAHandlerAbortUnlessDamageFollows) {
    std::string xml = "<d>";
    for (int i = 0; i < 2000; ++i) xml += i == 1500 ? "<stop/>" : "<p>x</p>";
    xml += "</d>";
    // Without damage the abort stands, with the events before it.
    const PieceOutcome outcome = comparePieces(xml, "stop");
    EXPECT_GT(outcome.taken, 3);
    EXPECT_EQ(outcome.refused, 0);

    // Damage after the abort: a parse of the whole might have met it first, so it is refused.
    auto failingAt = [&xml](std::size_t at) {
        return [&xml, at, offset = std::size_t(0)](char* buffer, std::size_t capacity) mutable -> std::size_t {
            if (offset >= at) throw std::runtime_error("damaged");
            const std::size_t n = std::min(capacity, at - offset);
            std::memcpy(buffer, xml.data() + offset, n);
            offset += n;
            return n;
        };
    };
    JoinedLog damaged;
    damaged.abortOn = "stop";
    EXPECT_FALSE(parseXmlFromInPieces(failingAt(xml.size() - 10), damaged, 3, 256));
    // Damage anywhere: refused, however far the pieces got.
    for (std::size_t at : {std::size_t{5}, xml.size() / 2, xml.size()}) {
        JoinedLog log;
        EXPECT_FALSE(parseXmlFromInPieces(failingAt(at), log, 3, 256));
    }

    // Damage far behind the abort comes too late for a parse of the whole to meet it: the abort
    // stands there too, without the rest being read.
    std::string longer = "<d><p>x</p><stop/>";
    while (longer.size() < 3'000'000) longer += "<p>x</p>";
    longer += "</d>";
    auto failingNearTheEnd = [&longer](std::size_t& offset) {
        return [&longer, &offset](char* buffer, std::size_t capacity) -> std::size_t {
            if (offset >= longer.size() - 10) throw std::runtime_error("damaged");
            const std::size_t n = std::min(capacity, longer.size() - 10 - offset);
            std::memcpy(buffer, longer.data() + offset, n);
            offset += n;
            return n;
        };
    };
    std::size_t wholeRead = 0, piecesRead = 0;
    JoinedLog direct, pieces;
    direct.abortOn = pieces.abortOn = "stop";
    const auto a = parseXmlFrom(failingNearTheEnd(wholeRead), direct);
    const auto b = parseXmlFromInPieces(failingNearTheEnd(piecesRead), pieces, 3, 16);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->message, a.message);
    EXPECT_EQ(b->message, "stopped at stop");
    EXPECT_EQ(pieces.events, direct.events);
    EXPECT_LT(piecesRead, longer.size() / 2);

    // A handler's exception passes on when nothing is damaged.
    JoinedLog throwing;
    throwing.throwOn = "stop";
    EXPECT_THROW(parseXmlFromInPieces(whole(xml), throwing, 3, 256), std::runtime_error);
    JoinedLog throwingDamaged;
    throwingDamaged.throwOn = "stop";
    EXPECT_FALSE(parseXmlFromInPieces(failingAt(xml.size() - 10), throwingDamaged, 3, 256));
}

TEST(XmlEventSource, APieceWithoutAnEndTagWithinBoundsIsRefused) {
    // A token far larger than a piece may grow leaves no place to cut: a parse of the whole instead.
    const std::string xml = "<d><p>a</p><p k=\"" + std::string(200'000, 'v') + "\">b</p><p>c</p></d>";
    JoinedLog log;
    EXPECT_FALSE(parseXmlFromInPieces(whole(xml), log, 3, 16));
    // Within bounds the same document stands.
    JoinedLog direct, pieces;
    const auto a = parseXmlFrom(whole(xml), direct);
    const auto b = parseXmlFromInPieces(whole(xml), pieces, 3, 64 * 1024);
    ASSERT_TRUE(b);
    EXPECT_TRUE(b->wellFormed && a.wellFormed);
    EXPECT_EQ(pieces.events, direct.events);
}

} // namespace
} // namespace quillstead
