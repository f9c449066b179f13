// The forms of an origin URL that the server hub is asked for in turn.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pt_internal.h"

namespace
{

struct FORM {
    int result;
    uint32_t step; // after the call
    std::string url;
};

// Every call from step 0 until no form is left.
std::vector<FORM> forms_of(const char *url)
{
    std::vector<FORM> out;
    uint32_t step = 0;
    for (int i = 0; i < 8; ++i) {
        char form[PT_URL_FORM_SIZE] = "";
        int ret = pt_convert_url_format(&step, url, form);
        out.push_back({ret, step, ret == 0 ? form : ""});
        if (ret != 0)
            break;
    }
    return out;
}

TEST(UrlTaskForms, EachStepGivesTheNextForm)
{
    const struct {
        const char *url;
        std::vector<FORM> forms;
    } cases[] = {
        // Nothing to decode, and plain ASCII has no other character set.
        {"http://127.0.0.1/a.bin", {{-1, 5, ""}}},
        // User information is dropped.
        {"http://u:p@127.0.0.1/a.bin", {{0, 1, "http://127.0.0.1/a.bin"}, {-1, 5, ""}}},
        // UTF-8 text: decoded, then re-encoded as GBK.
        {"http://127.0.0.1/%E4%B8%AD.bin",
         {{0, 1, "http://127.0.0.1/\xE4\xB8\xAD.bin"},
          {0, 4, "http://127.0.0.1/\xD6\xD0.bin"},
          {-1, 5, ""}}},
        // GBK text: decoded, then read as GBK into UTF-8.
        {"http://127.0.0.1/%D6%D0%CE%C4.bin",
         {{0, 1, "http://127.0.0.1/\xD6\xD0\xCE\xC4.bin"},
          {0, 2, "http://127.0.0.1/\xE4\xB8\xAD\xE6\x96\x87.bin"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        std::vector<FORM> got = forms_of(c.url);
        ASSERT_GE(got.size(), c.forms.size());
        for (size_t i = 0; i < c.forms.size(); ++i) {
            EXPECT_EQ(got[i].result, c.forms[i].result) << i;
            EXPECT_EQ(got[i].step, c.forms[i].step) << i;
            EXPECT_EQ(got[i].url, c.forms[i].url) << i;
        }
        EXPECT_EQ(got.back().result, -1);
    }
}

TEST(UrlTaskForms, ATextThatIsNoUrlDoesNotDecode)
{
    uint32_t step = 0;
    char form[PT_URL_FORM_SIZE];
    EXPECT_EQ(pt_convert_url_format(&step, "no url at all", form), PT_ERR_URL_DECODE);
}

} // namespace
