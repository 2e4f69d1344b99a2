#pragma once
#include <atomic>
#include <memory>
#include <string>

#include "storage/detail/archive_index.h"
#include "storage/slpk_reader.h"

namespace quarn::utl::detail {

// The file-order view of the package open in `file`, from its central directory (one walk):
// null, with the reason in `problem`, when a record cannot be read or entries share local
// headers or overlap one another or the directory. `keep` is held by the view for as long as
// it lives (it owns `file` and `index`). When `index` is mapped and its offsets are not those of
// the other entries, `index_differs` is set.
std::shared_ptr<Slpk_reader_sequential> make_sequential_view(std::shared_ptr<const void> keep,
                                                             const Shared_read_only_file& file,
                                                             const Archive_index_impl& index,
                                                             std::atomic<bool>& index_differs, std::string* problem);

}  // namespace quarn::utl::detail
