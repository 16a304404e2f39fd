// The particular forms of each record.
#include <gtest/gtest.h>

#include <string>

#include "json/value.hpp"
#include "records/record_reading.hpp"
#include "records/records.hpp"

namespace quorvane::records {
namespace {

using test_support::error_from_value;
using test_support::parsed;

// One row of an error table: the JSON to read and the exact message it must give.
struct ErrorCase {
  std::string text;
  std::string error;
};

// T appears nowhere in the parameter, so a caller has to name it. The rows go through parse and
// from_value, so the expected messages carry no line or column. A text that is not valid JSON
// fails a check of its own in parsed and is then read as null.
template <class T>
void expect_errors(std::initializer_list<ErrorCase> cases) {
  for (const ErrorCase& each : cases) {
    EXPECT_EQ(error_from_value<T>(each.text), each.error) << each.text;
  }
}

// The comparison is on exact text, so this fixes the order of the 38 members as well as their
// defaults. Not all defaults are zero or empty: the show flags and comments_load_on_click are
// true, and page_template is "post". An empty optional appears as null.
const std::string default_article_text =
    R"({"id":0,"slug":"","title":"","content":"","published_content":null,"use_custom_layout":0,)"
    R"("layout":null,"published_layout":null,"date":"","bg_image":null,"bg_size":null,)"
    R"("bg_repeat":null,"bg_attachment":null,"custom_theme":null,"excerpt":"","status":0,)"
    R"("show_header":true,"show_sidebar":true,"show_footer":true,"show_profile":true,)"
    R"("show_tags":true,"show_nav":true,"is_direct_html":false,"direct_html":"",)"
    R"("page_template":"post","article_type":0,"thumbnail_source":null,)"
    R"("thumbnail_file_name":null,"thumbnail_file_name_large":null,)"
    R"("thumbnail_file_name_small":null,"no_thumbnail":false,"custom_form_id":null,)"
    R"("custom_comment_id":null,"comments_load_on_click":true,"taxonomies":null,)"
    R"("is_changed":null,"exclude_from_recent":false,"noindex":false})";

// No member is required by this reader, so an empty object and an empty array both give the
// default record. The third text does too, because its keys are undeclared: "Title" differs from
// "title" by case.
TEST(ArticleRecord, EmptyFormsGiveTheDefault) {
  for (const char* text : {"{}", "[]", R"({"modified_date":"2024-01-01","Title":"x"})"}) {
    Result<Article> article = article_from_value(parsed(text));
    ASSERT_TRUE(article.has_value()) << text;
    EXPECT_EQ(*article, Article{});
    std::string out;
    article_to_json(*article, out);
    EXPECT_EQ(out, default_article_text);
  }
  // A short array fills members from the front and leaves the rest at their defaults, so
  // page_template is still "post".
  Result<Article> one = article_from_value(parsed("[7]"));
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->id, 7);
  EXPECT_EQ(one->page_template, "post");
}

// 38 readable elements and one more: the length is tested only after them.
const std::string long_article_array =
    R"([0,"","","",null,0,null,null,"",null,null,null,null,null,"",0,true,true,true,true,)"
    R"(true,true,false,"","post",0,null,null,null,null,false,null,null,true,null,null,false,)"
    R"(false,null])";

TEST(ArticleRecord, Errors) {
  const std::string& long_array = long_article_array;
  // A default stands in for a member that is absent, not for one that is null: a null title or
  // show_header is refused. An error deep inside, such as the metadata value 3 in a block of a
  // layout, comes out with the inner reader's words and no path to it. 3000000000 fits an i64 but
  // exceeds the i32 maximum of 2147483647, so status refuses it.
  expect_errors<Article>({
      {long_array, "invalid length 39, expected fewer elements in array"},
      {"[\"x\"]", "invalid type: string \"x\", expected i64"},
      {R"({"id":1.0})", "invalid type: floating point `1.0`, expected i64"},
      {R"({"status":3000000000})", "invalid value: integer `3000000000`, expected i32"},
      {R"({"id":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"title":null})", "invalid type: null, expected a string"},
      {R"({"show_header":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"show_header":null})", "invalid type: null, expected a boolean"},
      {R"({"taxonomies":{"tag":"x"}})", "invalid type: string \"x\", expected a sequence"},
      {R"({"taxonomies":{"tag":[1]}})", "invalid type: integer `1`, expected a string"},
      {R"({"taxonomies":[]})", "invalid type: sequence, expected a map"},
      {R"({"layout":"x"})", "invalid type: string \"x\", expected struct LayoutConfig"},
      {R"({"layout":{"columns":[],"blocks":[{"id":"a","visible":true,"metadata":{"k":3}}]}})",
       "invalid type: integer `3`, expected a string"},
      {"null", "invalid type: null, expected struct Article"},
  });
  EXPECT_EQ(read_article_argument(json::Value()).error(),
            "invalid type: null, expected struct Article");
}

// The argument of a save reads the whole record first, in either form, so a
// wrong value is refused as the record's reader refuses it even where the id
// is missing too; only then does a record that names no id fail.
TEST(ArticleRecord, ArgumentReadsTheRecordBeforeItAsksForTheId) {
  // The texts mix wrong elements, wrong members and values that are no record at all. One of them
  // does name an id, and its null title is still what gets reported.
  for (const std::string& text :
       {long_article_array, std::string(R"(["x"])"), std::string(R"({"status":3000000000})"),
        std::string(R"({"taxonomies":[]})"), std::string(R"({"title":null,"id":1})"),
        std::string(R"({"layout":"x"})"), std::string("null"), std::string("7")}) {
    Result<Article> record = article_from_value(parsed(text));
    ASSERT_FALSE(record.has_value()) << text;
    // The plain reader's own message serves as the expected one, so the two readers cannot drift
    // apart unnoticed. The assertion before it guards the call to error().
    EXPECT_EQ(read_article_argument(parsed(text)).error(), record.error()) << text;
  }
  // The plain reader turns "{}" and "[]" into a default article; here they are refused. An "Id"
  // with a capital does not count as the id. The array form reports a length, not a field name.
  const ErrorCase blank[] = {
      {"{}", "missing field `id`"},
      {R"({"title":"t","Id":4})", "missing field `id`"},
      {"[]", "invalid length 0, expected struct Article with 38 elements"},
  };
  for (const ErrorCase& each : blank) {
    EXPECT_EQ(read_article_argument(parsed(each.text)).error(), each.error) << each.text;
  }
  // What counts is that an id is given, not its value: 0 and -1 both pass. Since 0 is also the
  // default, the finished record cannot tell a given 0 from an absent id. The first pair spells
  // out its type so that the braced rows after it can take the same one.
  for (const auto& [text, id] : {std::pair<std::string, std::int64_t>{"[7]", 7},
                                 {R"([0,"home"])", 0},
                                 {R"({"id":0})", 0},
                                 {R"({"id":-1,"title":"t"})", -1}}) {
    Result<Article> article = read_article_argument(parsed(text));
    ASSERT_TRUE(article.has_value()) << text << ": " << article.error();
    EXPECT_EQ(article->id, id) << text;
  }
}

TEST(ArticleRecord, OptionalsAndTaxonomiesRoundTrip) {
  Result<Article> article = article_from_value(parsed(
      R"({"custom_theme":null,"taxonomies":{},"title":"T","layout":null,"is_changed":true})"));
  ASSERT_TRUE(article.has_value());
  EXPECT_EQ(article->custom_theme, std::nullopt);
  // An empty map and no map are different states: {} reads as a present, empty map and is written
  // back as {}, while an absent one would be null.
  ASSERT_TRUE(article->taxonomies.has_value());
  EXPECT_TRUE(article->taxonomies->empty());
  std::string out;
  article_to_json(*article, out);
  EXPECT_NE(out.find(R"("custom_theme":null)"), std::string::npos);
  EXPECT_NE(out.find(R"("taxonomies":{})"), std::string::npos);
  // The names under "tag" are deliberately out of alphabetical order, so the last check shows that
  // a list keeps its order through writing and reading.
  article->taxonomies = Taxonomies{{"tag", {"b", "a"}}, {"category", {"c"}}};
  Result<Article> back = from_text<Article>(to_json(*article));
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, *article);
  EXPECT_EQ(back->taxonomies->at("tag"), (std::vector<std::string>{"b", "a"}));
}

TEST(LayoutRecords, DefaultsAndForms) {
  // columns and blocks are the two members a layout must name. With both empty, the result equals
  // a default LayoutConfig, including its id, name and width of 1200.
  Result<LayoutConfig> layout = layout_config_from_value(parsed(R"({"columns":[],"blocks":[]})"));
  ASSERT_TRUE(layout.has_value());
  EXPECT_EQ(*layout, LayoutConfig{});
  EXPECT_EQ(layout->id, "default");
  EXPECT_EQ(layout->name, "Default");
  EXPECT_EQ(layout->site_max_width, 1200);
  std::string out;
  write_layout_config_json(*layout, out);
  EXPECT_EQ(out, R"({"id":"default","name":"Default","site_max_width":1200,"header_blocks":[],)"
                 R"("footer_blocks":[],"header_rows":[],"footer_rows":[],"columns":[],"blocks":[],)"
                 R"("custom_template_html":null,"bg_image":null,"bg_size":null,"bg_repeat":null,)"
                 R"("bg_attachment":null,"custom_theme":null,"favicon":null})");
  // The width is a signed number with no lower bound of its own, so -5 is kept as given.
  EXPECT_EQ(layout_config_from_value(parsed(R"({"site_max_width":-5,"columns":[],"blocks":[]})"))
                ->site_max_width,
            -5);
  // Three of the four elements are enough, because metadata, the last, falls back to an empty map.
  // The error cases for BlockConfig show that two are too few.
  Result<BlockConfig> block = from_value<BlockConfig>(parsed(R"(["toc-1",true,null])"));
  ASSERT_TRUE(block.has_value());
  EXPECT_EQ(*block, (BlockConfig{"toc-1", true, std::nullopt, {}}));
  // A column needs its width and nothing else, while a row needs nothing, so an empty array is a
  // complete row.
  EXPECT_EQ(from_value<LayoutColumn>(parsed(R"({"width":"1fr"})")), (LayoutColumn{"1fr", {}, {}}));
  EXPECT_EQ(from_value<LayoutRow>(parsed("[]")), LayoutRow{});
}

TEST(LayoutRecords, Errors) {
  // The length in an array error is the position where reading had to stop, not the size of the
  // array. ["a","b",1] has three elements, but header_blocks to footer_rows, positions 3 to 6,
  // take defaults, and columns at position 7 has none, hence "invalid length 7". With nine
  // elements reading stops at custom_template_html, position 9: an optional may be null in an
  // array but may not be missing from it.
  expect_errors<LayoutConfig>({
      {"{}", "missing field `columns`"},
      {R"({"columns":[]})", "missing field `blocks`"},
      {R"({"Columns":[],"blocks":[]})", "missing field `columns`"},
      {R"({"site_max_width":2147483648,"columns":[],"blocks":[]})",
       "invalid value: integer `2147483648`, expected i32"},
      {R"({"site_max_width":1200.0,"columns":[],"blocks":[]})",
       "invalid type: floating point `1200.0`, expected i32"},
      {R"({"id":null,"columns":[],"blocks":[]})", "invalid type: null, expected a string"},
      {R"(["a","b",1])", "invalid length 7, expected struct LayoutConfig with 16 elements"},
      {R"(["a","b",1,[],[],[],[],[],[]])",
       "invalid length 9, expected struct LayoutConfig with 16 elements"},
      {R"({"columns":["x"],"blocks":[]})",
       "invalid type: string \"x\", expected struct LayoutColumn"},
      {R"({"columns":[{"blocks":[]}],"blocks":[]})", "missing field `width`"},
      {R"({"columns":[[]],"blocks":[]})",
       "invalid length 0, expected struct LayoutColumn with 3 elements"},
      {R"({"header_rows":[5],"columns":[],"blocks":[]})",
       "invalid type: integer `5`, expected struct LayoutRow"},
  });
  EXPECT_TRUE(
      layout_config_from_value(parsed(R"({"favicon":null,"columns":[],"blocks":[]})")).has_value());
  // metadata may be left out but not null, since it is a map with a default and not an optional.
  expect_errors<BlockConfig>({
      {"{}", "missing field `id`"},
      {R"({"id":"a"})", "missing field `visible`"},
      {R"({"id":"a","visible":true,"metadata":null})", "invalid type: null, expected a map"},
      {R"(["toc-1",true])", "invalid length 2, expected struct BlockConfig with 4 elements"},
      {R"(["toc-1",true,null,{},1])", "invalid length 5, expected fewer elements in array"},
  });
}

// Builds a layout that uses the harder shapes: a row nested in a column, a column with empty
// lists, a block with and one without design_html, quotes inside text, and one optional set while
// the others stay empty. The value form and round trip tests share it, so a change here alters the
// texts they search.
LayoutConfig sample_layout() {
  LayoutConfig layout;
  layout.header_blocks = {"site-title-1"};
  layout.columns = {LayoutColumn{"1fr", {"article-body-1"}, {LayoutRow{{"toc-1"}}}},
                    LayoutColumn{"280px", {}, {}}};
  layout.blocks = {BlockConfig{"article-body-1", true, std::nullopt, {}},
                   BlockConfig{"toc-1", false, "<div>\"x\"</div>", {{"depth", "3"}, {"a", "b"}}}};
  layout.favicon = "hash";
  return layout;
}

// A layout has two written forms. write_layout_config_json keeps the order of declaration,
// starting with id, while the form made through a json::Value has its keys in alphabetical order
// at each level. Code that compares texts must not mix the two.
TEST(LayoutRecords, ValueFormSortsKeys) {
  LayoutConfig layout = sample_layout();
  std::string as_value = json::write(layout_config_to_value(layout));
  // The 60 characters end within the fourth key, enough to show that the bg_ members now come
  // first.
  EXPECT_EQ(as_value.substr(0, 60),
            R"({"bg_attachment":null,"bg_image":null,"bg_repeat":null,"bg_s)");
  EXPECT_NE(
      as_value.find(R"({"design_html":null,"id":"article-body-1","metadata":{},"visible":true})"),
      std::string::npos);
  EXPECT_NE(as_value.find(R"({"blocks":[],"rows":[],"width":"280px"})"), std::string::npos);
  // site_max_width sorts last, so it closes the object.
  EXPECT_TRUE(as_value.ends_with(R"("id":"default","name":"Default","site_max_width":1200})"));
  std::string as_text;
  write_layout_config_json(layout, as_text);
  EXPECT_NE(as_text, as_value);
  // Order has no meaning to the reader: both texts give back the same layout.
  EXPECT_EQ(layout_config_from_value(parsed(as_text)), layout);
  EXPECT_EQ(layout_config_from_value(parsed(as_value)), layout);
}

TEST(BlogDataRecord, Forms) {
  // The project id may be 0, and the undeclared "x" is dropped without an error. Members that are
  // not named keep the defaults of a plain BlogData.
  Result<BlogData> data = blog_data_from_value(
      parsed(R"({"project_id":0,"site_title":"S","custom_site_data":{},"articles":[],"x":1})"));
  ASSERT_TRUE(data.has_value());
  BlogData expected;
  expected.site_title = "S";
  EXPECT_EQ(*data, expected);
  // An absent layouts member leaves the optional empty, while the {} in the next text gives a
  // present map with no entries.
  EXPECT_FALSE(data->layouts.has_value());
  Result<BlogData> with_layouts = blog_data_from_value(parsed(
      R"({"project_id":0,"site_title":"S","custom_site_data":{"n":"5"},"articles":[],"layouts":{},"layout":null})"));
  ASSERT_TRUE(with_layouts.has_value());
  EXPECT_TRUE(with_layouts->layouts.has_value());
  EXPECT_EQ(with_layouts->custom_site_data.at("n"), "5");
  // Missing members are named in the order of declaration, so adding one to the text moves the
  // error to the next. The array [1,null,"S"] reports length 5 because the fourth and fifth
  // members have defaults and the sixth, layout, has to be there, if only as null. The longer
  // array of five stops at the same place.
  expect_errors<BlogData>({
      {"{}", "missing field `project_id`"},
      {R"({"project_id":1})", "missing field `site_title`"},
      {R"({"project_id":1,"site_title":"S"})", "missing field `custom_site_data`"},
      {R"({"project_id":1,"site_title":"S","custom_site_data":{}})", "missing field `articles`"},
      {R"({"project_id":1,"site_title":"S","site_description":null,"custom_site_data":{},"articles":[]})",
       "invalid type: null, expected a string"},
      {R"({"project_id":1,"site_title":"S","custom_site_data":{"n":5},"articles":[]})",
       "invalid type: integer `5`, expected a string"},
      {R"({"project_id":1,"site_title":"S","custom_site_data":{},"articles":[{"id":"x"}]})",
       "invalid type: string \"x\", expected i64"},
      {R"({"project_id":1,"site_title":"S","custom_site_data":{},"articles":[],"layouts":{"a":1}})",
       "invalid type: integer `1`, expected struct LayoutConfig"},
      {R"({"project_id":1,"site_title":"S","custom_site_data":{},"articles":[],"layouts":[]})",
       "invalid type: sequence, expected a map"},
      {R"([1,null,"S"])", "invalid length 5, expected struct BlogData with 11 elements"},
      {R"([1,null,"S","",[]])", "invalid length 5, expected struct BlogData with 11 elements"},
      {R"([1,null,"S","",[],null,null,null,{},[],null,1])",
       "invalid length 12, expected fewer elements in array"},
      {"null", "invalid type: null, expected struct BlogData"},
  });
  // Eleven elements, with null for the optionals, are the complete array form.
  EXPECT_TRUE(blog_data_from_value(parsed(R"([1,null,"S","",[],null,null,null,{},[],null])")));
  EXPECT_EQ(to_json(std::optional<BlogData>()), "null");
}

TEST(BlogDataRecord, LargeRoundTrip) {
  BlogData data;
  data.project_id = 1734230000;
  data.account_id = "acc";
  data.site_title = "Site \"quoted\" \xe6\x97\xa5\xe6\x9c\xac";
  data.pending_404_slugs = {"old", "gone"};
  data.layout = sample_layout();
  data.layouts = NamedLayouts{{"wide", sample_layout()}, {"empty", LayoutConfig{}}};
  data.custom_site_data = {{"limit", "50"}, {"flag", "true"}};
  // The remainders give different mixtures of members: a layout on each fifth article, taxonomies
  // on each seventh, and both on each 35th. The title holds a tab, and the content a line break
  // and the control byte 01, so escaping is exercised too. The 300 contents alone come to more
  // than 60,000 characters.
  for (int i = 0; i < 300; ++i) {
    Article article;
    article.id = i;
    article.slug = "post-" + std::to_string(i);
    article.title = "Title\t" + std::to_string(i);
    article.content = std::string(200, 'x') + "<p>\n\x01</p>";
    article.status = i % 2;
    article.show_nav = i % 3 != 0;
    if (i % 5 == 0) article.layout = sample_layout();
    if (i % 7 == 0) article.taxonomies = Taxonomies{{"tag", {"a", "b"}}};
    article.is_changed = i % 4 == 0;
    data.articles.push_back(std::move(article));
  }
  std::string text;
  blog_data_to_json(data, text);
  // The same data goes round by three routes: directly from the text, from the text by way of a
  // parsed value, and through to_value with no text in between. A fault in one route shows here
  // even if the others agree.
  EXPECT_EQ(from_text<BlogData>(text), data);
  EXPECT_EQ(blog_data_from_value(parsed(text)), data);
  EXPECT_EQ(from_value<BlogData>(to_value(data)), data);
  // The general writer and the named one must give identical text.
  EXPECT_EQ(to_json(data), text);
}

TEST(ConfigRecord, DefaultText) {
  const std::string expected =
      R"({"access_token":"","d1_db_ids":{},"d1_assets_db_ids":{},"kv_namespace_ids":{},)"
      R"("r2_bucket_names":{},"r2_custom_domains":{},"lang":null,"theme_color":null,)"
      R"("button_radius":null,"font_size":null,"accounts":null,"selected_account_id":null,)"
      R"("email":null})";
  // An exact match fixes the order and the presence of all 13 members, with empty maps as {} and
  // empty optionals as null.
  EXPECT_EQ(config_to_json(default_config()), expected);
  // The short text, with access_token alone, and the full default text both read as the default
  // configuration.
  EXPECT_EQ(config_from_json(R"({"access_token":""})"), default_config());
  EXPECT_EQ(config_from_json(expected), default_config());
}

TEST(ConfigRecord, ReadingRules) {
  // The five maps may be left out but may not be null, unlike the optionals after them. accounts
  // is a list, so a map is refused there.
  expect_errors<Config>({
      {"{}", "missing field `access_token`"},
      {R"({"access_token":null})", "invalid type: null, expected a string"},
      {R"({"access_token":"","lang":5})", "invalid type: integer `5`, expected a string"},
      {R"({"access_token":"","d1_db_ids":null})", "invalid type: null, expected a map"},
      {R"({"access_token":"","d1_db_ids":{"a":1}})",
       "invalid type: integer `1`, expected a string"},
      {R"({"access_token":"","accounts":{}})", "invalid type: map, expected a sequence"},
      {"[]", "invalid length 0, expected struct Config with 13 elements"},
      {R"(["",{},{},{},{},{},null,null,null,null,null,null,null,null])",
       "invalid length 14, expected fewer elements in array"},
      {"5", "invalid type: integer `5`, expected struct Config"},
  });
  // The same 14 elements give another error when read from text: the reader has all 13 members
  // after column 53, takes the comma, and finds the first letter of one more null at column 55.
  EXPECT_EQ(
      config_from_json(R"(["",{},{},{},{},{},null,null,null,null,null,null,null,null])").error(),
      "trailing characters at line 1 column 55");
  // A single element is enough, since the twelve members after access_token have defaults in the
  // array form. The optionals of LayoutConfig have none there.
  Result<Config> one = config_from_value(parsed(R"(["loggedIn"])"));
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->access_token, "loggedIn");
  // The entries of accounts are kept as free JSON values, so an object, a null and a number can
  // stand side by side. The object comes back with its keys sorted, id before name, while the
  // undeclared member is gone once the record is written.
  Result<Config> config = config_from_json(
      R"({"access_token":"x","lang":null,"unknown":[1],"accounts":[{"name":"n","id":"1"},null,2]})");
  ASSERT_TRUE(config.has_value()) << config.error();
  EXPECT_EQ(config->lang, std::nullopt);
  EXPECT_EQ(config_to_json(*config).find("unknown"), std::string::npos);
  EXPECT_NE(config_to_json(*config).find(R"("accounts":[{"id":"1","name":"n"},null,2])"),
            std::string::npos);
  EXPECT_EQ(read_config_argument(parsed("{}")).error(), "missing field `access_token`");
}

TEST(AccountAndStorageConfig, Forms) {
  EXPECT_EQ(account_config_from_json("{}"), AccountConfig{});
  EXPECT_EQ(write_account_config_json(AccountConfig{}),
            R"({"parent_domain":null,"custom_domain":null,"api_token":null,"zone_id":null,)"
            R"("backup_bucket_name":null,"subdomain":null})");
  // The token is passed over on reading, without an error, while zone_id beside it is read as
  // usual.
  Result<AccountConfig> with_token =
      account_config_from_json(R"({"api_token":"secret","zone_id":"z"})");
  ASSERT_TRUE(with_token.has_value());
  EXPECT_EQ(with_token->api_token, std::nullopt);
  EXPECT_EQ(with_token->zone_id, "z");
  // Sets the token directly, since reading cannot, to show that neither the text form nor the
  // value form lets it out. The default text above still lists api_token, as null.
  AccountConfig forced;
  forced.api_token = "secret";
  EXPECT_EQ(write_account_config_json(forced).find("secret"), std::string::npos);
  EXPECT_EQ(json::write(to_value(forced)).find("secret"), std::string::npos);
  // Unlike in Config, an array must hold all six elements even if they are null. The error stands
  // at the closing bracket, the 26th character.
  EXPECT_EQ(account_config_from_json("[null,null,null,null,null]").error(),
            "invalid length 5, expected struct AccountConfig with 6 elements at line 1 column 26");
  // The two records share no member names, so a whole configuration reads as an empty account
  // record and not as an error. A successful read is no proof that the text was meant for this
  // record.
  EXPECT_EQ(account_config_from_json(config_to_json(default_config())), AccountConfig{});

  // The member left out of the text is written back as null, so the output names both.
  Result<ProjectStorageConfig> storage =
      project_storage_config_from_json(R"({"backup_destination":"kv"})");
  ASSERT_TRUE(storage.has_value());
  EXPECT_EQ(write_project_storage_config_json(*storage),
            R"({"image_destination":null,"backup_destination":"kv"})");
  EXPECT_EQ(project_storage_config_from_json("[null]").error(),
            "invalid length 1, expected struct ProjectStorageConfig with 2 elements at line 1 "
            "column 6");
  EXPECT_EQ(project_storage_config_from_json("[null,null]"), ProjectStorageConfig{});
  // The reader wants the closing bracket after two elements, and the third null begins at column
  // 12.
  EXPECT_EQ(project_storage_config_from_json("[null,null,null]").error(),
            "trailing characters at line 1 column 12");
  EXPECT_EQ(project_storage_config_from_json("\"x\"").error(),
            "invalid type: string \"x\", expected struct ProjectStorageConfig at line 1 column 3");
}

TEST(SmallRequests, Readers) {
  // project_id has to be a JSON integer: neither the text "7" nor 7.0 is converted. The array of
  // five fails because the sixth member is optional in the object form but needs its place in an
  // array.
  expect_errors<ProjectMetadata>({
      {R"({"project_id":1})", "missing field `site_title`"},
      {R"({"site_title":"s"})", "missing field `project_id`"},
      {R"({"site_title":"s","project_id":"7"})", "invalid type: string \"7\", expected i64"},
      {R"({"site_title":"s","project_id":7.0})",
       "invalid type: floating point `7.0`, expected i64"},
      {R"(["s",null,null,0,null])",
       "invalid length 5, expected struct ProjectMetadata with 6 elements"},
  });
  Result<ProjectMetadata> metadata = read_project_metadata_argument(parsed(
      R"({"site_title":"s","project_id":0,"site_meta_description":null,"account_id":null,"custom_site_data_json":null,"adsense_code":null})"));
  ASSERT_TRUE(metadata.has_value());
  // The output follows the declaration, not the input: project_id was second in the text and is
  // written fourth.
  EXPECT_EQ(to_json(*metadata),
            R"({"site_title":"s","site_meta_description":null,"account_id":null,"project_id":0,)"
            R"("custom_site_data_json":null,"adsense_code":null})");
  // A flag that is left out is an error and is not taken as false, so a request has to state its
  // choice on each of the five deletions. The first text lacks just one of them. A wrong value is
  // reported ahead of the flags that are missing.
  expect_errors<DeleteProjectOptions>({
      {R"({"delete_cloud_worker":true,"delete_cloud_kv_backup":true,"delete_local_blog_data":true,"delete_local_backup_db":true})",
       "missing field `delete_cloud_r2_assets`"},
      {R"({"delete_cloud_worker":1})", "invalid type: integer `1`, expected a boolean"},
      {"{}", "missing field `delete_cloud_worker`"},
  });
  EXPECT_EQ(read_delete_project_options_argument(parsed("[true,true,true,true,true]")),
            (DeleteProjectOptions{true, true, true, true, true}));
  // The array form needs both places, even though "{}" is accepted further down as a request with
  // neither size.
  expect_errors<ImageResizeParams>({
      {"[600]", "invalid length 1, expected struct ImageResizeParams with 2 elements"},
      {"[]", "invalid length 0, expected struct ImageResizeParams with 2 elements"},
  });
  EXPECT_EQ(read_image_resize_argument(parsed(R"({"width":null,"height":600})")),
            (ImageResizeParams{std::nullopt, 600}));
  // A width of 0 is kept as a number and stays distinct from an absent width.
  EXPECT_EQ(read_image_resize_argument(parsed(R"({"width":0})")),
            (ImageResizeParams{0, std::nullopt}));
  EXPECT_EQ(read_image_resize_argument(parsed("{}")), ImageResizeParams{});
  EXPECT_EQ(read_image_crop_argument(parsed(R"({"x":10,"y":20,"width":300,"height":200})")),
            (ImageCropParams{10, 20, 300, 200}));
  EXPECT_EQ(read_image_crop_argument(parsed(R"({"x":10,"y":20,"width":-5,"height":200})")).error(),
            "invalid value: integer `-5`, expected u32");
}

TEST(ResultRecords, WrittenForms) {
  EXPECT_EQ(to_json(AssetsSummary{}),
            R"({"html":0,"json":0,"css_js":0,"image":0,"audio":0,"video":0,"other":0,"total":0})");
  EXPECT_EQ(
      to_json(MediaAssetItem{"a.webp", "h", -1, "/p/a.webp", std::nullopt}),
      R"({"file_name":"a.webp","asset_hash":"h","target_format":-1,"absolute_path":"/p/a.webp","original_filename":null})");
  // 5000000000 does not fit in 32 bits, whose maximum is 4294967295, so this fails if the size is
  // narrowed on its way out. The search looks at one member and leaves the rest of the summary
  // open.
  StorageSummary summary;
  summary.total_size_bytes = 5'000'000'000u;
  EXPECT_NE(to_json(summary).find(R"("total_size_bytes":5000000000)"), std::string::npos);
  // A report without steps still writes the member, as an empty list.
  EXPECT_EQ(write_delete_project_report(DeleteProjectReport{"p", true, {}}),
            R"({"project_name":"p","overall_success":true,"steps":[]})");
  // The steps are records themselves and are written in place, with their own members in order.
  EXPECT_EQ(
      to_json(DeleteProjectReport{"p", false, {DeleteStepResult{"s", false, "why"}}}),
      R"({"project_name":"p","overall_success":false,"steps":[{"step_name":"s","success":false,"detail":"why"}]})");
  // The count is signed, and -2 is written as it stands.
  EXPECT_EQ(json::write(to_value(OrphanD1Project{"p", -2})),
            R"({"project_name":"p","record_count":-2})");
  EXPECT_EQ(to_json(R2SyncProgress{1, 2, "f"}), R"({"completed":1,"total":2,"file_name":"f"})");
  EXPECT_EQ(to_json(std::vector<UnusedMediaItem>{{"a", "b"}}),
            R"([{"file_name":"a","original_filename":"b"}])");
  // An empty list is written as [], not as null.
  EXPECT_EQ(to_json(std::vector<ResolvedAssetFile>{}), "[]");
}

}  // namespace
}  // namespace quorvane::records
