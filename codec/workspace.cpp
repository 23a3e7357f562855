#include "codec/workspace.hpp"

namespace vornaki {

void start_run(CodecWorkspace& ws) {
    // The fast tables build the CodeDictionary afresh when they hand a
    // run over to it; only a run that starts on it needs it set up here. A
    // small file then touches none of its pages.
    if (ws.fast_code_limit == 0) {
        init_dictionary(ws.dict);
        ws.dict.reuse_cursor = FIRST_FREE_CODE;
    }
    reset_coding_state(ws.state);
    ws.in.in_count = 0;
    ws.in.in_pos = 0;
    ws.in.input_ended = false;
    ws.in.in_total = 0;
    ws.out.out_fill = 0;
    ws.out.out_total = 0;
}

}  // namespace vornaki
