// Attribute definitions, their storage layouts and fields, the attribute buffers of a converted
// layer, date values rewritten as ISO 8601 text, and the statistics documents.
#include <gtest/gtest.h>

#include "convert/convert_test_support.h"
#include "convert/date_statistics.h"
#include "reader/attribute_buffer.h"
#include "reader/generated_layers.h"
#include "reader/geometry_buffer.h"
#include "reader/resource_loader_helper.h"
#include "reader/stats_resource_impl.h"
#include "support/test_layers.h"
#include "utl/message_ids.h"

namespace quarn::i3s {
namespace {

using testgen::Test_layer;

// The part of `text` from `key` to the next object at the same level (crudely: the next "key").
std::string member_block(const std::string& text, const std::string& key, const std::string& next_key) {
  // Returns an empty string when `key` is absent. Otherwise the block starts at `key` and stops
  // just before the first `next_key` found after it, or runs to the end of `text` if there is
  // none. For "a k1 x k2 y" with keys "k1" and "k2" it gives "k1 x ".
  const size_t a = text.find(key);
  if (a == std::string::npos) return {};
  const size_t b = text.find(next_key, a + key.size());
  return text.substr(a, b == std::string::npos ? std::string::npos : b - a);
}

// Key and name get the same text, so the helper's single argument is what any message about the
// attribute can quote. The value type is the only other member set; everything else keeps its
// default.
Attribute_definition definition(const char* name, Value_type type) {
  Attribute_definition d;
  d.key = name;
  d.name = name;
  d.value_type = type;
  return d;
}

// Slot 3 is defined first and then slots 0 to 2, checking that the definition list grows to the
// highest index and accepts lower slots afterwards.
TEST(Attributes, definitions_become_fields_and_storage_layouts) {
  test::Writer_fixture f;
  // Defining attribute 3 first grows the list; 0 to 2 are defined after it.
  ASSERT_EQ(f.writer->define_attribute(3, definition("when", Value_type::date), 0), k_status_success);
  ASSERT_EQ(f.writer->define_attribute(0, definition("id", Value_type::oid32), 0), k_status_success);
  ASSERT_EQ(f.writer->define_attribute(1, definition("count", Value_type::int32), 0), k_status_success);
  ASSERT_EQ(f.writer->define_attribute(2, definition("label", Value_type::int32), 0), k_status_success);
  // Redefining a slot with another type: 7002 naming both, and the new definition is kept.
  EXPECT_EQ(f.writer->define_attribute(2, definition("label", Value_type::string), 0), msg::IDS_I3S_TYPE_MISMATCH);
  // The mismatch message lists the kind of thing, the type already held and the type just given,
  // in that order.
  const auto* m = f.w.find(msg::IDS_I3S_TYPE_MISMATCH);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->arguments, (std::vector<std::string>{"attribute", "Int32", "String"}));
  // One square node is saved at index 0 before the layer is written. The layer document is then
  // read as text out of the package's gzip entry, so its storage-info members can be searched.
  Node_content root = test::mesh_content(test::square_spec(0, 0), 0);
  ASSERT_EQ(f.save(root, 0), k_status_success);
  ASSERT_EQ(f.writer->save_layer(nullptr), k_status_success);
  const auto entries = test::package_entries(f.dir.path() / "n.slpk");
  const std::string layer = test::entry_text(entries, "3dSceneLayer.json.gz");
  // The span from field f_2 to f_3 is attribute 2's storage info. It was last defined as a string,
  // so it needs a byte-count array ahead of the values and a text encoding.
  const std::string label = member_block(layer, "\"key\" : \"f_2\"", "\"key\" : \"f_3\"");
  EXPECT_NE(label.find("\"attributeValuesByteCount\""), std::string::npos) << label;
  EXPECT_NE(label.find("\"ordering\" : [\"attributeByteCounts\", \"attributeValues\"]"), std::string::npos);
  EXPECT_NE(label.find("\"encoding\" : \"UTF-8\""), std::string::npos);
  // Attribute 1 is Int32 with fixed-size values, so it has no byte-count array and its ordering
  // lists the values alone.
  const std::string count = member_block(layer, "\"key\" : \"f_1\"", "\"key\" : \"f_2\"");
  EXPECT_EQ(count.find("\"attributeValuesByteCount\""), std::string::npos) << count;
  EXPECT_NE(count.find("\"ordering\" : [\"attributeValues\"]"), std::string::npos);
  EXPECT_NE(count.find("\"valueType\" : \"Int32\""), std::string::npos);
  // The oid32 and date definitions each map to their own field type in the document.
  EXPECT_NE(layer.find("\"type\" : \"tavoFieldTypeOID\""), std::string::npos);
  EXPECT_NE(layer.find("\"type\" : \"tavoFieldTypeDate\""), std::string::npos);
  // No statistics were given: 7007 for every attribute but the object ids.
  std::vector<std::string> missing;
  // The first argument of each missing-statistics message names the attribute. The expected list
  // follows slots 1, 2 and 3; slot 0, the object id, gets no such message.
  for (const auto& message : f.w.tracker->messages())
    if (message.id == msg::IDS_I3S_MISSING_ATTRIBUTE_STATS) missing.push_back(message.arguments.at(0));
  EXPECT_EQ(missing, (std::vector<std::string>{"count", "label", "when"}));
}

TEST(Attributes, date_statistics_keep_their_total_past_the_memory_budget) {
  Date_stats s;
  // Each text below is 20 characters long, so only three distinct texts fit the budget.
  s.byte_budget = 60;  // three texts of 20 bytes
  // Ten distinct texts, "2020-01-00…" to "2020-01-09…", are counted 1, 2, 3, 1, 2, 3, 1, 2, 3, 1
  // times, 19 in all. The next call adds 5 to the first text, making the total 24.
  for (int i = 0; i < 10; ++i) count_date(s, "2020-01-0" + std::to_string(i) + "T00:00:00Z", 1 + (i % 3));
  count_date(s, "2020-01-00T00:00:00Z", 5);
  EXPECT_EQ(s.total, 1 + 2 + 3 + 1 + 2 + 3 + 1 + 2 + 3 + 1 + 5u);
  const Atrb_stats_datetime d = make_date_statistics(s);
  EXPECT_EQ(d.totalValuesCount, s.total);
  // Only three texts were kept within the budget. The first one, counted 1 + 5 = 6 times, comes
  // first. Minimum and maximum still cover all ten texts, including those not kept.
  ASSERT_EQ(d.mostFrequentValues.size(), 3u);
  EXPECT_EQ(d.mostFrequentValues[0].value, "2020-01-00T00:00:00Z");
  EXPECT_EQ(d.mostFrequentValues[0].count, 6);
  EXPECT_EQ(d.minTimeStr, "2020-01-00T00:00:00Z");
  EXPECT_EQ(d.maxTimeStr, "2020-01-09T00:00:00Z");
  // Merged per node, the same totals.
  Date_stats all, node;
  all.byte_budget = 60;
  count_date(node, "2021-05-01T00:00:00Z", 2);
  count_date(node, "2019-05-01T00:00:00Z", 1);
  merge_dates(all, node);
  merge_dates(all, node);
  EXPECT_EQ(all.total, 6u);
  EXPECT_EQ(all.smallest, "2019-05-01T00:00:00Z");
  EXPECT_EQ(all.largest, "2021-05-01T00:00:00Z");
  // At most 256 values in the document.
  Date_stats many;
  // 300 distinct texts, each counted once with the default budget, are cut to 256 in the document.
  for (int i = 0; i < 300; ++i) count_date(many, "t" + std::to_string(1000 + i), 1);
  EXPECT_EQ(make_date_statistics(many).mostFrequentValues.size(), 256u);
}

// Every attribute of every node of a generated layer reads back with the source's values; with a
// date format the dates come back as ISO 8601 texts and get statistics of their own.
TEST(Attributes, buffers_and_statistics_of_a_generated_layer_equal_the_source) {
  // The same layer is converted twice: once with date values kept as they are, and once with a
  // date format that makes the writer rewrite them.
  for (bool dates : {false, true}) {
    SCOPED_TRACE(dates ? "with a date format" : "as they are");
    test::Source_layer source;
    ASSERT_TRUE(test::load_source_layer(test::generated_layer_uri(Test_layer::object_16), source));
    // Source values become text for each node in attribute order. Strings and dates are taken as
    // they are; every other type goes through get_double and to_string, so the read-back side can
    // format them the same way. Null attributes are skipped by the `a &&` guard.
    std::vector<std::vector<std::string>> values(source.nodes.size());
    for (size_t n = 0; n < source.nodes.size(); ++n)
      for (const auto& a : source.nodes[n].content.mesh.attributes)
        for (int32_t k = 0; a && k < a->get_count(); ++k)
          values[n].push_back(a->get_value_type() == Value_type::string || a->get_value_type() == Value_type::date
                                  ? a->get_string(k)
                                  : std::to_string(a->get_double(k)));
    test::Scratch_folder dir;
    test::Writing w;
    if (dates) {
      utl::Date_format format;
      ASSERT_TRUE(utl::Date_format::parse("YYYY-MM-DDThh:mm:ssZ", format));
      w.builder->context->date_format = format;
    }
    auto writer = make_layer_writer(w.builder, test::package_at(dir.path() / "a.slpk"), -1);
    EXPECT_EQ(test::feed_writer(*writer, source, 3), k_status_success);
    // Missing statistics are expected because none are supplied; any other message fails the test.
    for (const auto& m : w.tracker->messages())
      if (m.id != msg::IDS_I3S_MISSING_ATTRIBUTE_STATS) ADD_FAILURE() << m.text;

    Context_options options;
    options.geometry_read_formats = 3;
    options.max_major_versions = {2, 1, 2, 2, 1, 3, 0};
    auto context = make_context(options);
    Resource_loader_helper loader;
    ASSERT_TRUE(loader.open("file://" + (dir.path() / "a.slpk").generic_string(), context));
    auto layer = loader.layer()->as_simple_layer();
    // The converted layer must define five attributes, and the read-back loop below reads all
    // five.
    ASSERT_EQ(layer->get_attribute_definitions().size(), 5u);
    for (size_t n = 0; n < source.nodes.size(); ++n) {
      int32_t at = -1;
      auto page = loader.load_resource(*layer->get_node_page(std::to_string(n), at));
      ASSERT_TRUE(page);
      // Node pages are renumbered: find the node whose resources are those of source node n.
      std::shared_ptr<Node> node;
      // A page may hold several nodes. The candidate whose first geometry path names source node n
      // is the one whose attributes are compared.
      for (size_t k = 0; k < page->get_node_count() && !node; ++k) {
        auto candidate = page->get_node(static_cast<int32_t>(k), nullptr);
        auto g = candidate ? candidate->get_geometry(k_decode_legacy, 0) : nullptr;
        if (g && g->get_path() == "nodes/" + std::to_string(n) + "/geometries/0") node = candidate;
      }
      ASSERT_TRUE(node);
      std::vector<std::string> read;
      // Attributes are read in slot order and formatted exactly as the source values were, so the
      // two lists compare element by element.
      for (int32_t i = 0; i < 5; ++i) {
        auto a = loader.load_resource(*node->get_attribute(i, 0, false));
        ASSERT_TRUE(a);
        for (int32_t k = 0; k < a->get_count(); ++k) {
          if (a->get_value_type() != Value_type::string && a->get_value_type() != Value_type::date) {
            read.push_back(std::to_string(a->get_double(k)));
          } else if (dates && i == 4) {
            // "2015-01-15T00:00:00Z" comes back with milliseconds.
            std::string v = a->get_string(k);
            // The 25 characters include a trailing NUL. The first 19 keep date and time to the
            // second; adding "Z" and a NUL rebuilds the source's form, so the comparison on the
            // next lines can match.
            EXPECT_EQ(v.size(), 25u) << v;
            read.push_back(v.substr(0, 19) + "Z" + '\0');
          } else {
            read.push_back(a->get_string(k));
          }
        }
      }
      EXPECT_EQ(read, values[n]) << "node " << n;
    }
    // Statistics of attribute 4 are expected to give a time range. With the date format its first
    // value is 24 characters long, as in the millisecond form; otherwise 20, as in the source.
    auto stats = loader.load_resource(*layer->get_statistics(4));
    ASSERT_TRUE(stats);
    std::string first, last;
    ASSERT_TRUE(stats->get_time_range(&first, &last));
    EXPECT_EQ(first.size(), dates ? 24u : 20u) << first;
  }
}

TEST(Attributes, a_value_of_another_type_or_a_date_that_does_not_read_fails_the_node) {
  struct Case {
    const char* why;
    Value_type defined;
    const char* value;
    int32_t message;
    std::vector<std::string> arguments;
  };
  const Case cases[] = {
      {"a string buffer for an Int32 attribute", Value_type::int32, "x", msg::IDS_I3S_TYPE_MISMATCH,
       {"attribute", "String", "Int32"}},
      {"a date in another format", Value_type::date, "15/01/2015", msg::IDS_I3S_EXPECTS,
       {"layer.attributeStorageInfo.when", "YYYY-MM-DD", "15/01/2015"}},
  };
  // Each case uses a fresh fixture and the YYYY-MM-DD date format, so messages from one case
  // cannot satisfy another.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    test::Writer_fixture f;
    utl::Date_format format;
    ASSERT_TRUE(utl::Date_format::parse("YYYY-MM-DD", format));
    f.w.builder->context->date_format = format;
    ASSERT_EQ(f.writer->define_attribute(0, definition("when", c.defined), 0), k_status_success);
    Node_content node = test::mesh_content(test::square_spec(0, 0), 0);
    // The buffer holds two copies of the value. It is date-typed when the attribute is defined as
    // a date and string-typed otherwise, so the Int32 case receives a string buffer.
    node.mesh.attributes = {test::string_attribute(c.defined == Value_type::date ? Value_type::date : Value_type::string,
                                                   {c.value, c.value})};
    // Saving the node must fail, and the expected message must carry exactly the listed arguments.
    EXPECT_NE(f.writer->save_node_resources(node, 0), k_status_success);
    const auto* m = f.w.find(c.message);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->arguments, c.arguments);
  }
}

}  // namespace
}  // namespace quarn::i3s
