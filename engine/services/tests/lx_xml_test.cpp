// The offline client's XML: the detection configuration files, the BT file
// list and play-URL replies, and names too long for a record.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "em_detect_rule.h"
#include "lx_detect_config.h"
#include "lx_text.h"
#include "lx_xml_replies.h"
#include "lx_xml_requests.h"
#include "ov_mem.h"
#include "ov_os.h"
#include "temp_dir.h"
#include "vaveri_host.h"
#include "vaveri_state.h"

namespace
{

// Returns 0 and leaves the output buffer untouched, so nothing in these tests depends on a stored
// setting.
int no_xml_setting(const char *, char *)
{
    return 0;
}

const char *no_path(void)
{
    return "/nonexistent";
}

// The initialiser is positional: the path callback sits in the first slot and the settings
// callback in the fifth, so a change to the field order of VAVERI_HOST must be followed here. The
// remaining callbacks are null.
const VAVERI_HOST g_xml_host = {no_path, nullptr, nullptr, nullptr, no_xml_setting,
                                nullptr, nullptr, nullptr, nullptr, nullptr};

// The client keeps its state in the global g_lx, which outlives a test. The fixture therefore
// zeroes it and prepares an empty store before each test, and clears the store afterwards. Input
// documents go through real files in a temporary directory because the parsers take a path.
class LxXml : public testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(gq_os_init(nullptr), 0);
        lx_set_host(&g_xml_host);
        // The order matters: zeroing after lx_store_init would wipe the store that had just been
        // set up.
        memset(&g_lx, 0, sizeof(g_lx));
        lx_store_init(&g_lx.store);
    }
    void TearDown() override { lx_store_clear(&g_lx.store); }

    // The counter gives every document its own name, so several can exist within one test. Binary
    // mode keeps the byte count exact, which the size limit test relies on. The temporary stream
    // is closed at the end of its statement, so the text is on disk before a parser opens the
    // path.
    std::string file(const std::string &text)
    {
        std::string path = dir_.file("f" + std::to_string(++files_) + ".xml");
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    TempDir dir_;
    int files_ = 0;
};

// Collects the pointers held in the list nodes without copying what they point to. The result is
// valid until the list is freed. It serves for the rules inside a site as well as for the sites.
template <typename SITE> std::vector<SITE *> sites_of(LIST *list)
{
    std::vector<SITE *> out;
    for (LIST_ITERATOR it = list_begin(list); it != list_end(list); it = list_next(it))
        out.push_back(reinterpret_cast<SITE *>(it->data));
    return out;
}

TEST_F(LxXml, RegexConfigSitesAndRules)
{
    // The first rule sits at the right depth but comes before there is a site to hold it, so it is
    // dropped. The lengths lie on both sides of the limits: 127 characters of file_size are kept
    // whole, while 128 of suffix give an empty text and not a shortened one.
    std::string doc = "<VaveriDetectConfig><special_websites_for_detect>"
                      "<other><rule matching_scheme=\"1\"><name>dropped</name></rule></other>"
                      "<website url=\"a\\.test\"><rule matching_scheme=\"2\"><name>(n)</name>"
                      "<suffix>" +
                      std::string(128, 'x') + "</suffix><file_size>" + std::string(127, 's') +
                      "</file_size></rule></website>"
                      "<rule matching_scheme=\"9\"/>" // depth 2: no rule
                      "<website url=\"" +
                      std::string(1024, 'u') +
                      "\"/>"
                      "</special_websites_for_detect></VaveriDetectConfig>";
    LIST *sites = nullptr;
    ASSERT_EQ(lx_parse_detect_regex_config(file(doc).c_str(), &sites), 0);
    auto list = sites_of<EM_REGEX_SITE>(sites);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_STREQ(list[0]->url, "a\\.test");
    EXPECT_STREQ(list[1]->url, ""); // 1024 characters: not kept
    // The rule list is embedded in the site, so its address is passed and it is not freed
    // separately.
    auto rules = sites_of<EM_REGEX_RULE>(&list[0]->rules);
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0]->matching_scheme, 2);
    EXPECT_STREQ(rules[0]->name, "(n)");
    EXPECT_STREQ(rules[0]->suffix, "");                                 // 128 characters
    EXPECT_EQ(std::string(rules[0]->file_size), std::string(127, 's')); // 127 kept
    // This comes last because list and rules still point into the memory it releases.
    em_free_regex_site_list(sites);
}

TEST_F(LxXml, StringConfigItemsAndRuleAfterAClosedSite)
{
    // The website is closed at once and the rule sits in an unrelated element y, yet at the same
    // depth as a rule inside a website. Depth and the latest site decide where it goes, not the
    // parent's name.
    std::string doc = "<x><special_websites_for_detect><website url=\"s.test\"/>"
                      "<y><rule matching_scheme=\"3\"><name_start include=\"1\">" +
                      std::string(63, 'n') + "</name_start><name_end>" + std::string(70, 'e') +
                      "</name_end>"
                      "<suffix_end include=\"\">.</suffix_end></rule></y>"
                      "</special_websites_for_detect></x>";
    LIST *sites = nullptr;
    ASSERT_EQ(lx_parse_detect_string_config(file(doc).c_str(), &sites), 0);
    auto list = sites_of<EM_STRING_SITE>(sites);
    ASSERT_EQ(list.size(), 1u);
    auto rules = sites_of<EM_STRING_RULE>(&list[0]->rules);
    ASSERT_EQ(rules.size(), 1u); // the rule joins the closed site
    // A reference into the parsed list, so the checks below must run before the list is freed.
    const EM_STRING_RULE &r = *rules[0];
    EXPECT_EQ(r.matching_scheme, 3);
    EXPECT_EQ(std::string(r.items[EM_NAME_START].text), std::string(63, 'n'));
    EXPECT_EQ(r.items[EM_NAME_START].include, 1);
    EXPECT_STREQ(r.items[EM_NAME_END].text, ""); // 70 characters
    EXPECT_STREQ(r.items[EM_SUFFIX_END].text, ".");
    em_free_string_site_list(sites);
}

TEST_F(LxXml, BadConfigFilesAreRefused)
{
    LIST *sites = nullptr;
    // The site has already been opened when the document breaks off. The parse must fail and still
    // leave the caller's pointer null, so that no half-built list is handed out.
    EXPECT_NE(lx_parse_detect_regex_config(
                  file("<a><special_websites_for_detect><website url=\"x\">").c_str(), &sites),
              0);
    EXPECT_EQ(sites, nullptr);
    // One byte over the limit. Blanks are no valid document either, so the exact error code shows
    // that the size was what refused it.
    EXPECT_EQ(lx_parse_detect_string_config(file(std::string(LX_MAX_CONFIG_SIZE + 1, ' ')).c_str(),
                                            &sites),
              LX_ERR_CONFIG_TOO_LARGE);
    EXPECT_NE(lx_parse_detect_string_config(dir_.file("missing.xml").c_str(), &sites), 0);
    // A document without a site list: no rules.
    ASSERT_EQ(lx_parse_detect_regex_config(file("<a/>").c_str(), &sites), 0);
    // A successful parse yields a real, empty list and not a null one, and the caller still frees
    // it.
    EXPECT_EQ(list_size(sites), 0u);
    em_free_regex_site_list(sites);
}

const char BT_HEAD[] = "<VaveriProtocol><Command id=\"getbtlist_resp\" result=\"0\">";
const char BT_TAIL[] = "</Command></VaveriProtocol>";

// Builds one task element with fixed size, type and vod attributes. The caller supplies the id and
// the rest, and can replace the default state to imitate a later report on the same file.
std::string bt_task(const std::string &attrs,
                    const char *state = "download_status=\"1\" progress=\"1\"")
{
    return std::string("<task filesize=\"1\" filetype=\"15\" vod=\"1\" ") + state + " " + attrs +
           "/>";
}

TEST_F(LxXml, BtFileListReplies)
{
    LX_TASK *task = nullptr;
    ASSERT_EQ(lx_task_new(&task), 0);
    // The reply describes files inside an existing task, so a BT task with the id passed to the
    // reader must be in the store first.
    task->info.task_id = 9;
    task->info.task_type = VAVERI_TYPE_BT;
    ASSERT_EQ(lx_store_add(&g_lx.store, task), 0);
    std::string hash(40, 'A');
    // Id 3 appears twice, so three elements give two sub-files. The second one has no url or name:
    // it updates state and progress to finished and 10000, while index 7 and the name from the
    // first remain.
    std::string doc = std::string(BT_HEAD) + "<tasklist total_num=\"5\" list_num=\"2\">" +
                      bt_task("id=\"3\" url=\"bt://" + hash + "/7\" taskname=\"a%20b.mp4\"") +
                      bt_task("id=\"4\" url=\"http://short/9\"") +
                      bt_task("id=\"3\"", "download_status=\"2\" progress=\"10000\"") +
                      "</tasklist>" + BT_TAIL;
    LX_BT_LIST_NUMBERS numbers = {};
    LX_XML_OUTCOME outcome = {};
    ASSERT_EQ(lx_read_bt_file_list(file(doc).c_str(), &g_lx.store, 9, &numbers, &outcome), 0);
    EXPECT_EQ(outcome.error, 0);
    EXPECT_EQ(numbers.total_number, 5);
    EXPECT_EQ(numbers.list_number, 2);
    ASSERT_EQ(map_size(&task->sub_files), 2u);
    const VAVERI_BT_SUB_FILE_INFO *f = lx_task_find_sub_file(task, 3);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->file_index, 7);
    EXPECT_STREQ(f->name, "a b.mp4");
    EXPECT_EQ(f->state, VAVERI_FINISHED);
    EXPECT_EQ(f->progress, 10000);
    EXPECT_EQ(lx_task_find_sub_file(task, 4)->file_index, 0); // its "/" is not past 40

    struct Case {
        std::string doc;
        int32_t error;
    } cases[] = {
        {"<Other/>", VAVERI_ERR_BAD_DOCUMENT},
        {"<VaveriProtocol><Command id=\"getplayurl_resp\"><tasklist/></Command></VaveriProtocol>",
         VAVERI_ERR_BAD_DOCUMENT},
        {std::string(BT_HEAD) + "<tasklist total_num=\"\"/>" + BT_TAIL, VAVERI_ERR_EMPTY_ATTRIBUTE},
        {std::string(BT_HEAD) + "<tasklist>" + bt_task("id=\"\"") + "</tasklist>" + BT_TAIL,
         VAVERI_ERR_EMPTY_ATTRIBUTE},
        {"<VaveriProtocol><Command id=\"getbtlist_resp\" result=\"200\"/></VaveriProtocol>", 200},
    };
    // A well-formed file returns 0 even when its content is refused, and the reason arrives in
    // outcome.error. A nonzero result attribute, 200 here, is passed through unchanged.
    for (const Case &c : cases) {
        ASSERT_EQ(lx_read_bt_file_list(file(c.doc).c_str(), &g_lx.store, 9, &numbers, &outcome), 0);
        EXPECT_EQ(outcome.error, c.error) << c.doc;
    }
    // An unclosed root is not readable XML, so here the return value itself reports the failure.
    EXPECT_NE(
        lx_read_bt_file_list(file("<VaveriProtocol>").c_str(), &g_lx.store, 9, &numbers, &outcome),
        0);
}

TEST_F(LxXml, PlayUrlSlots)
{
    std::string head = "<VaveriProtocol><Command id=\"getplayurl_resp\" result=\"0\">";
    std::string tail = "</Command></VaveriProtocol>";
    // The result is zeroed on every call, so slots from an earlier document cannot satisfy a later
    // check. This also overwrites r->fragments, so an array left there has to be freed before the
    // next call.
    auto read = [&](const std::string &body, uint32_t type, VAVERI_VOD_URL_RESULT *r) {
        memset(r, 0, sizeof(*r));
        LX_XML_OUTCOME outcome = {};
        EXPECT_EQ(lx_read_vod_url(file(head + body + tail).c_str(), type, r, &outcome), 0);
        return outcome.error;
    };
    VAVERI_VOD_URL_RESULT r;
    // Middle before high: middle stays.
    EXPECT_EQ(read("<play_url middle_bit_rate=\"6\" middle_url=\"http://m.test/m\" "
                   "high_bit_rate=\"9\" high_url=\"http://h.test/h\" mobile1_bit_rate=\"\"/>",
                   VAVERI_VIDEO_PLAY, &r),
              0);
    // Middle and high share slot 1 and the first one found keeps it. The empty mobile1_bit_rate is
    // tolerated, unlike the empty gcid further down.
    EXPECT_STREQ(r.slots[1].url, "http://m.test/m");
    EXPECT_EQ(r.slots[1].bit_rate, 6);
    // ts_url counts for TS only; mp4_url for MP4 only.
    EXPECT_EQ(read("<ts_url normal_url=\"http://t.test/t\" high_url=\"http://t.test/h\"/>"
                   "<mp4_url normal_url=\"http://x.test/x\"/>",
                   VAVERI_VIDEO_TS, &r),
              0);
    EXPECT_STREQ(r.slots[0].url, "http://t.test/t");
    EXPECT_STREQ(r.slots[1].url, "http://t.test/h");
    EXPECT_EQ(
        read("<fpfilelist list_num=\"1\"><file gcid=\"\"/></fpfilelist>", VAVERI_VIDEO_PLAY, &r),
        VAVERI_ERR_EMPTY_ATTRIBUTE);
    ov_free(r.fragments);
    // The declared count alone causes the refusal, as no file elements follow it. No array may be
    // left behind.
    EXPECT_EQ(read("<fpfilelist list_num=\"99999999\"/>", VAVERI_VIDEO_PLAY, &r), OV_ERR_NO_MEMORY);
    EXPECT_EQ(r.fragments, nullptr);
}

TEST_F(LxXml, RequestDocumentsEscapeTheUser)
{
    g_lx.user_id = 7;
    // The name holds all four characters that need escaping. An unescaped quote would end the
    // attribute early, and a bare < or & would make the document malformed.
    strcpy(g_lx.account_name, "a\"b<c>&");
    VAVERI_BT_FILE_LIST_PARAM p = {};
    p.task_id = 99;
    p.list_type = 1;
    char doc[4096];
    ASSERT_GT(lx_bt_file_list_document(&p, doc, sizeof(doc)), 0u);
    EXPECT_NE(strstr(doc, "name=\"a&quot;b&lt;c&gt;&amp;\""), nullptr) << doc;
    EXPECT_NE(strstr(doc, "<maintask id=\"99\" filter=\"0\" type=\"1\""), nullptr) << doc;
    // The parameters left at zero are still written out. The blank before the equals sign is part
    // of the expected text.
    EXPECT_NE(strstr(doc, "fileattribute =\"0\""), nullptr) << doc;
}

// A raw name over 512 bytes that does not decode into a record is cut on a
// character boundary and kept, not dropped.
TEST_F(LxXml, LongNamesAreShortened)
{
    std::string head;
    for (int i = 0; i < 300; ++i)
        head += "\xE4\xB8\xAD"; // 900 bytes of three-byte characters
    char out[VAVERI_NAME_SIZE];
    // A short extension, a long one and none at all must give the same kind of result. All n bytes
    // are compared with the head, so no part of the extension may appear in the output. With
    // three-byte characters and a limit below 512, the longest possible result is 510 bytes.
    for (const std::string &raw : {head + ".mkv", head + ".verylongext", head}) {
        lx_decode_name(raw.data(), (uint32_t)raw.size(), out, false);
        size_t n = strlen(out);
        EXPECT_GT(n, 400u);
        EXPECT_LT(n, 512u);
        EXPECT_EQ(n % 3, 0u) << "a character was cut";
        EXPECT_EQ(memcmp(out, head.data(), n), 0);
    }
    // One-byte characters can be cut anywhere, so this checks just that a long part of the name
    // survives when the last argument is true.
    std::string plain(600, 'n');
    lx_decode_name(plain.data(), (uint32_t)plain.size(), out, true);
    EXPECT_GT(strlen(out), 400u);
}

} // namespace
