/*
 * Entry points for statistics documents: reading passes a document or a building summary to the
 * generic parse_desc. Writing wraps bare statistics in their outer document before calling
 * desc_to_json.
 */
#include "model/statistics_desc.h"

namespace quarn::i3s {

bool parse_stats_document(utl::Json_reader& reader, Stats_document& doc, utl::Tracker_arg trk,
                          std::string_view path) {
  return parse_desc(reader, doc, trk, path);
}

bool parse_bsl_stats_summary_desc(utl::Json_reader& reader, Bsl_stats_summary_desc& summary,
                                  utl::Tracker_arg trk, std::string_view path) {
  return parse_desc(reader, summary, trk, path);
}

std::string stats_document_to_json(const Stats_attrib_any& stats) {
  // The wrapper supplies the required "stats" member around the statistics.
  return desc_to_json(Stats_document{stats});
}

std::string attribute_stats_desc_to_json(const Atrb_stats_datetime& stats) {
  return desc_to_json(Attribute_stats_desc{stats});
}

}  // namespace quarn::i3s
