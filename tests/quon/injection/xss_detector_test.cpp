// The cross-site-scripting detector: the verdict of each start state for a
// table of values, the attribute kinds, the reference-decoding prefix
// comparison, and the URL check that calls it. The comparison with a DOM
// built by html5lib is xss_oracle_test.py.

#include "quon/core/quon.h"
#include "quon/core/risk_support.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>

namespace {

using namespace std::string_view_literals;

// The verdicts of quon_xss_detect_state for start states 0 to 4 as a text:
// "10000" is reported as page text only.
std::string verdicts(std::string_view input) {
    std::string out;
    for (int state = 0; state <= 4; state++)
        out += quon_xss_detect_state(input.data(), input.size(), state) == 1 ? '1' : '0';
    return out;
}

struct VerdictCase {
    std::string_view input;
    const char *verdicts;
};

// From start state 1 a tag ‹<a href=...>› reads as an attribute "<a"
// followed by the same attributes, so attribute rows report there too.
const VerdictCase verdict_cases[] = {
    {"<script>", "10000"},
    {"<scr\0ipt>"sv, "10000"},
    {"<b>", "00000"},
    {"<br>", "00000"},
    {"<svgfoo>", "10000"},
    {"<XSLT>", "10000"},
    {"<iframe src=x>", "10000"},
    {"<sv>", "00000"},
    {"<scripts>", "00000"},
    {"</script>", "00000"},      // a closing tag runs nothing
    {"</script x>", "10000"},    // ... but a closing name read as a tag name is judged
    {"</a ><script>", "11000"},  // the closing tag does not hide the next one
    {"</><script>", "11000"},
    {"x onmouseover=1", "01000"},
    {"x onmouseover", "00000"}, // a handler needs a value
    {"x\" onmouseover=\"y", "01010"},
    {"' onclick='x", "01100"},
    {"`onclick=x", "00001"},
    {"<a href=&#x6A;avascript:x>", "11000"},
    {"<a href=\"  JaVaScRiPt:x\">", "11000"},
    {"<a href=\"\x01\x80\xffjavascript:x\">", "11000"}, // non-printable lead bytes dropped
    {"<a href=\"http://example.com/\">", "00000"},
    {"<a href=\"jav&#x09;ascript:x\">", "11000"},
    {"<a href=\"jav&#x0A;ascript:x\">", "11000"},
    {"<a href=\"jav&Tab;ascript:x\">", "11000"}, // named references the URL parser drops
    {"<a href=&NewLine;javascript:x>", "11000"},
    {"<a href=\"jav&tab;ascript:x\">", "00000"}, // names are case-sensitive
    {"<a href=\"jav&Tabascript:x\">", "00000"},  // ... and need their ';'
    {"<a data=javascript:x>", "11000"},
    {"<a codebase=javascript:x>", "11000"},
    {"<a archive=javascript:x>", "11000"},
    {"<a classid=vbscript:x>", "11000"},
    {"<menuitem icon=javascript:x>", "11000"},
    {"<a data=movie.swf>", "00000"},
    {"<a href=\"ja va\">", "00000"},
    {"<a href=data:text/html,x>", "11000"},
    {"<a href=view-source:x>", "11000"},
    {"<a href=VBScript:x>", "11000"},
    {"<a src=javascript:x>", "11000"},
    {"<a title=javascript:x>", "00000"},
    {"<a href x=javascript:y>", "00000"}, // the kind applies to the next token only
    {"<a style=x>", "11000"},
    {"<a filter=x>", "11000"},
    {"<a dataformatas=x>", "11000"},
    {"<a title=x>", "00000"},
    {"<animate attributename=onload>", "11000"},
    {"<animate attributename=href>", "11000"},
    {"<animate attributename=title>", "00000"},
    {"<!--[if IE]>", "10000"},
    {"<!--[if-->", "00000"}, // not longer than 3 bytes
    {"<!--[if]-->", "10000"},
    {"<!-- `x -->", "10000"},
    {"<?xml version=1?>", "10000"},
    {"<!--xml-->", "00000"},
    {"<!--xmlx-->", "10000"},
    {"<!--import-->", "10000"},
    {"<!--Entity x-->", "10000"},
    {"<!--impor-->", "00000"},
    {"<% `x %>", "10000"},
    {"<!-- note -->", "00000"},
    {"<!DOCTYPE html>", "10000"},
    {"<a \xffonload=x>", "00000"},
    {"Tom & Jerry", "00000"},
    {"a < b", "00000"},
    {"x<3", "00000"},
    {"<john@example.com>", "00000"},
    {"", "00000"},
};

TEST(XssDetect, VerdictPerStartState) {
    for (const VerdictCase &c : verdict_cases) {
        EXPECT_EQ(verdicts(c.input), c.verdicts) << c.input;
        const bool any = std::string_view(c.verdicts).find('1') != std::string_view::npos;
        EXPECT_EQ(quon_xss_detect(c.input.data(), c.input.size()), any ? 1 : 0) << c.input;
    }
    EXPECT_EQ(quon_xss_detect(nullptr, 0), 0);
    EXPECT_EQ(quon_xss_detect_state("<script>", 8, 9), 1); // above 4: page text
}

TEST(XssDetect, AttributeKinds) {
    const struct {
        std::string_view name;
        int kind;
    } cases[] = {
        {"", 0},         {"o", 0},         {"b", 0},          {"on", 0},
        {"onx", 0},      {"oncut", 1},     {"ONLOAD", 1},     {"xmlns", 1},
        {"xmlns:x", 1},  {"XLink:href", 1}, {"href", 2},       {"HrEf", 2},
        {"hr\0ef"sv, 2}, {"src", 2},       {"by", 2},         {"values", 2},
        {"style", 3},    {"filter", 3},    {"attributename", 4}, {"datasrc", 1},
        {"dataformatas", 1}, {"title", 0}, {"hrefx", 0},      {"\0onload"sv, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(quon_xss_attribute_kind(c.name.data(), c.name.size()), c.kind) << c.name;
}

TEST(XssDetect, PrefixWithReferences) {
    const struct {
        const char *pattern;
        std::string_view value;
        int result;
    } cases[] = {
        {"JAVA", "javascript:", 1},
        {"JAVA", "  \x01java", 1},     // leading controls and blanks
        {"JAVA", "ja va", 0},          // a blank inside is compared
        {"JAVA", "ja\x0bva", 0},       // so is a vertical tab
        {"JAVA", "ja\nva", 1},
        {"JAVA", "ja\0va"sv, 1},
        {"JAVA", "ja\tva", 1},
        {"JAVA", "ja\rva", 1},
        {"JAVA", "jav", 0},            // the value ends first
        {"JAVA", "", 0},
        {"JAVA", "&#106;ava", 1},
        {"JAVA", "&#0000074;ava", 1},
        {"JAVA", "&#74ava", 1},        // the ';' is optional
        {"JAVA", "&#x6a;ava", 1},
        {"JAVA", "&#X6A ava", 0},      // the ending blank is not consumed
        {"JAVA", "&#x6Aava", 0},       // 'a' is a hex digit: 0x6AA
        {"JAVA", "&#x20;&#9;java", 1},
        {"JAVA", "j&#x0D;&#x0A;ava", 1},
        {"A", "&#x161;", 1},           // above 255: the low byte, then folded
        {"J", "&#x10004A;", 1},        // the largest numbers still decode
        {"J", "&#1048650;", 1},
        {"J", "&#x100100;", 0},        // beyond: the '&' stands for itself
        {"&#", "&#x100100;", 1},
        {"&#", "&#1048832;", 1},
        {"&#XG", "&#xg", 1},           // "&#x" without a hex digit
        {"&#A", "&#a1", 1},            // "&#" without a digit
        {"#", "&#", 1},                // "&#" with at most one byte after it
        {"##X", "&#x", 1},
        {"&A", "&a", 1},
        {"&", "&", 1},
        {"DATA", "d&#0;ata", 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(quon_xss_prefix_equals(c.pattern, c.value.data(), c.value.size()), c.result)
            << c.pattern << " / " << c.value;
}

TEST(XssUrlCheck, RaisesXssAndSkipsSql) {
    risk_test::Module module;
    ASSERT_TRUE(module.ready());
    const struct {
        const char *url;
        uint32_t result;
    } cases[] = {
        {"/s?q=%3Cscript%3Ealert(1)%3C%2Fscript%3E", QUON_URL_POSSIBLE_XSS},
        {"/s?a=1&q=x%22+onmouseover%3Dx", QUON_URL_POSSIBLE_XSS},
        {"/s?q=Tom+%26+Jerry&r=a+%3C+b", 0},
        {"/s?q=%3Cscript%3&r=1", 0}, // a bad escape skips its value
    };
    for (const auto &c : cases) {
        risk_test::Flow flow;
        EXPECT_EQ(quon_check_url(module.get(), flow.get(), c.url), c.result) << c.url;
        using Risks = std::map<uint32_t, std::string>;
        const Risks expected =
            c.result ? Risks{{c.result, std::string("Suspicious URL [") + c.url + "]"}}
                     : Risks{};
        EXPECT_EQ(risk_test::risks_of(flow.flow), expected) << c.url;
    }
}

} // namespace
