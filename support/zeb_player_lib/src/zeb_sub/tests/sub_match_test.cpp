/*
 * Searches for the subtitle files that belong to a movie and checks which names are listed, and in
 * what order. A test fills scratch folders, passes a request with the movie path to
 * zeb_subtitle_find_match_file and reads the list from the returned context. That context is the
 * global g_match_ctx, so a later search changes what an earlier pointer shows.
 * subtitle_match_add_inner takes no context and appends to the same list, so it has to follow a
 * search.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "sub_match.h"
#include "temp_dir.h"
#include "zeb_platform.h"

namespace
{

// Starts from a zeroed request, so fields not set here are 0. snprintf cuts a path that is too
// long for movie_path but still terminates it.
zeb_subtitle_search_request request_for(const std::string &movie, int only_matching = 0)
{
    zeb_subtitle_search_request r = {};
    snprintf(r.movie_path, sizeof(r.movie_path), "%s", movie.c_str());
    r.only_matching = only_matching;
    return r;
}

// Copies the names out, so the result stays valid when the next search refills the context.
std::vector<std::string> files_of(const subtitle_match_context_tag *ctx)
{
    return std::vector<std::string>(ctx->files, ctx->files + ctx->file_count);
}

// The fixed folders live under the application's home: a scratch one.
struct app_home {
    TempDir dir;
    // Must be constructed before the search, which is given no home of its own.
    app_home() { zeb_set_app_home(dir.path().c_str()); }
    std::string documents() const { return dir.path() + "/Documents/"; }
    std::string wifi() const { return dir.path() + "/Documents/.config/ZorpWifi/"; }
    std::string download() const { return dir.path() + "/Documents/.config/ZorpDownload/"; }
};

} // namespace

// Of the eight names four survive. The endings .bak, .txt and the mixed-case .Srt are refused
// while .SUB is accepted, and the name with a leading dot is skipped. The stem is compared with
// case, so movie.2012.srt lands in the second group.
TEST(SubMatch, NamesHoldingTheStemComeFirst)
{
    app_home home;
    TempDir movies;
    for (const char *name :
         {"Movie.2012.chs.srt", "movie.2012.srt", "Movie.2012.srt.bak", "Movie.2012.txt",
          "Movie.2012.Srt", ".Movie.2012.srt", "Movie.2012.ass", "other.SUB"})
        movies.write(name, "x");
    // Only regular files in the folder itself: no folders, no links.
    mkdir(movies.file("Movie.2012.dir.srt").c_str(), 0755);
    // A link can be made whether or not its target exists, so this does not depend on the host.
    ASSERT_EQ(symlink("/etc/hostname", movies.file("Movie.2012.link.srt").c_str()), 0);
    std::string folder = movies.path() + "/";

    zeb_subtitle_search_request request = request_for(folder + "Movie.2012.mkv");
    subtitle_match_context_tag *ctx = zeb_subtitle_find_match_file(&request);
    ASSERT_EQ(ctx, &g_match_ctx);
    EXPECT_STREQ(ctx->movie_folder, folder.c_str());
    EXPECT_STREQ(ctx->movie_stem, "Movie.2012");
    EXPECT_EQ(ctx->inner_count, 0);
    EXPECT_TRUE(ctx->has_match);
    EXPECT_TRUE(ctx->has_other);
    std::vector<std::string> files = files_of(ctx);
    ASSERT_EQ(files.size(), 4u);
    // The order inside a group is not fixed, hence the sets; only the border between the groups,
    // at index 2, is.
    EXPECT_EQ(std::set<std::string>(files.begin(), files.begin() + 2),
              (std::set<std::string>{folder + "Movie.2012.chs.srt", folder + "Movie.2012.ass"}));
    EXPECT_EQ(std::set<std::string>(files.begin() + 2, files.end()),
              (std::set<std::string>{folder + "movie.2012.srt", folder + "other.SUB"}));

    request.only_matching = 1;
    ctx = zeb_subtitle_find_match_file(&request);
    EXPECT_EQ(ctx->file_count, 2);
    // has_other still reports the two other files, though only_matching keeps them out of the
    // list.
    EXPECT_TRUE(ctx->has_other);
}

TEST(SubMatch, AtMostOneHundredEntries)
{
    app_home home;
    TempDir movies;
    // 150 matching names and one other compete for a hundred places.
    for (int i = 0; i < 150; ++i)
        movies.write("Film." + std::to_string(i) + ".srt", "x");
    movies.write("unrelated.srt", "x");
    zeb_subtitle_search_request request = request_for(movies.file("Film.avi"));
    subtitle_match_context_tag *ctx = zeb_subtitle_find_match_file(&request);
    EXPECT_EQ(ctx->file_count, ZEB_SUBTITLE_MAX_FILES);
    // The unrelated file must not take a place from a matching one, wherever the folder listing
    // puts it.
    for (const std::string &f : files_of(ctx))
        EXPECT_NE(f, movies.file("unrelated.srt"));
}

// The movie's folder is also the first fixed folder, and Show.srt must not be listed twice.
TEST(SubMatch, MovieInAFixedFolderIsSearchedThereOnce)
{
    app_home home;
    home.dir.write("Documents/Show.srt", "x");
    home.dir.write("Documents/.config/ZorpWifi/Show.ass", "x");
    home.dir.write("Documents/.config/ZorpDownload/Show.ssa", "x");
    home.dir.write("Documents/.config/ZorpDownload/else.smi", "x");
    zeb_subtitle_search_request request = request_for(home.documents() + "Show.mp4");
    subtitle_match_context_tag *ctx = zeb_subtitle_find_match_file(&request);
    // The exact order can be compared because each folder holds one matching name. The matches of
    // all three folders precede else.smi, which only has a subtitle ending.
    EXPECT_EQ(files_of(ctx), (std::vector<std::string>{
                                 home.documents() + "Show.srt", home.wifi() + "Show.ass",
                                 home.download() + "Show.ssa", home.download() + "else.smi"}));
}

// A null request or a network movie gives no context at all, while a local movie without a usable
// stem gives a context with an empty list.
TEST(SubMatch, NoListForNetworkMoviesAndNoFilesWithoutStem)
{
    app_home home;
    TempDir movies;
    movies.write("clip.srt", "x");
    movies.write("clip.ass", "x");
    EXPECT_EQ(zeb_subtitle_find_match_file(nullptr), nullptr);
    zeb_subtitle_search_request net = request_for("http://127.0.0.1/clip.mp4");
    EXPECT_EQ(zeb_subtitle_find_match_file(&net), nullptr);
    // The first name has no dot and the second only a leading one, so neither yields a stem,
    // although clip.srt and clip.ass lie in the folder.
    for (std::string movie : {movies.file("clip"), movies.file(".clip"),
                              movies.path() + "/../" + movies.path().substr(1) + "/clip.mp4"}) {
        zeb_subtitle_search_request request = request_for(movie);
        subtitle_match_context_tag *ctx = zeb_subtitle_find_match_file(&request);
        ASSERT_NE(ctx, nullptr) << movie;
        EXPECT_EQ(ctx->file_count, 0) << movie;
        EXPECT_FALSE(ctx->has_match) << movie;
    }
}

TEST(SubMatch, EmbeddedStreamsAreNamedByTitleOrNumber)
{
    // A name without an extension finds no files, so the list holds embedded streams only.
    zeb_subtitle_search_request request = request_for("/nowhere/clip");
    subtitle_match_context_tag *ctx = zeb_subtitle_find_match_file(&request);
    subtitle_match_add_inner(0, nullptr);
    subtitle_match_add_inner(1, "English");
    EXPECT_EQ(files_of(ctx), (std::vector<std::string>{"内嵌字幕 - 0", "内嵌字幕 - English"}));
    EXPECT_EQ(ctx->inner_count, 2);
    EXPECT_TRUE(ctx->has_match);
    // They count toward the hundred.
    for (int i = 2; i < 150; ++i)
        subtitle_match_add_inner(i, nullptr);
    // 150 streams were offered; both counts stop at the limit together.
    EXPECT_EQ(ctx->file_count, ZEB_SUBTITLE_MAX_FILES);
    EXPECT_EQ(ctx->inner_count, ZEB_SUBTITLE_MAX_FILES);

    zeb_subtitle_cancel_find_match_file();
    // The cancelled state lasts until the next search begins, which clears it.
    EXPECT_TRUE(zeb_subtitle_find_match_file_cancelled());
    zeb_subtitle_find_match_file(&request);
    EXPECT_FALSE(zeb_subtitle_find_match_file_cancelled());
}
