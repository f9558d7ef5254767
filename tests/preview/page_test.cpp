#include "preview/page.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace zeph::preview {
namespace {

std::string golden(const char* name) {
    std::ifstream in(std::string(ZEPH_GOLDEN_DIR) + "/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(BuildPreviewHtml, IsTheGoldenPageWithTheAddressEscapedInBothPlaces) {
    // Regenerate with ZEPH_UPDATE_GOLDEN=1 after a deliberate change to the page.
    std::string page = build_preview_html("http://localhost:5173/a?b=1&c=\"x\"<y>'z'");
    if (std::getenv("ZEPH_UPDATE_GOLDEN")) std::ofstream(std::string(ZEPH_GOLDEN_DIR) + "/preview.html") << page;
    EXPECT_EQ(page, golden("preview.html"));
    const std::string escaped = "http://localhost:5173/a?b=1&amp;c=&quot;x&quot;&lt;y&gt;&#39;z&#39;";
    EXPECT_NE(page.find("<input id=\"url\" value=\"" + escaped + "\">"), std::string::npos);
    EXPECT_NE(page.find("<iframe id=\"frame\" src=\"" + escaped + "\""), std::string::npos);
}

TEST(EscapeAttribute, TurnsTheFiveMarkupCharactersIntoEntities) {
    EXPECT_EQ(escape_attribute(R"(a&b<c>d"e'f)"), "a&amp;b&lt;c&gt;d&quot;e&#39;f");
    EXPECT_EQ(escape_attribute("http://localhost:3000/ä"), "http://localhost:3000/ä");
}

TEST(IsPreviewableUrl, OnlyWebAddressesAndTheBlankPage) {
    struct Case {
        const char* url;
        bool ok;
    };
    const Case cases[] = {
        {"http://localhost:5173", true},
        {"https://example.com/x", true},
        {"HTTP://LOCALHOST", true},
        {"about:blank", true},
        {"javascript:alert(1)", false},
        {"JavaScript:alert(1)", false},
        {" http://localhost", false},
        {"file:///etc/passwd", false},
        {"data:text/html,<b>x</b>", false},
        {"about:blank#x", false},
        {"", false},
        {"localhost:5173", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_previewable_url(c.url), c.ok) << c.url;
}

TEST(NavigationScript, CarriesTheAddressAsOneStringLiteralWhateverItHolds) {
    std::string script = navigation_script("http://h/'\\\"\n\u2028</script>");
    // Quotes and backslashes escaped, line breaks and non-ASCII as escapes: the literal cannot end early.
    const std::string literal = R"("http://h/'\\\"\n\u2028</script>")";
    EXPECT_EQ(script, "(function(){var f=document.getElementById('frame');document.getElementById('url').value=" + literal +
                          ";var blank=false,due=false;function go(){if(blank&&due)f.src=" + literal +
                          ";}f.addEventListener('load',function l(){f.removeEventListener('load',l);blank=true;go();});"
                          "f.src='about:blank';setTimeout(function(){due=true;go();},30);})();");
    EXPECT_EQ(script.find('\n'), std::string::npos);
}

}  // namespace
}  // namespace zeph::preview
