#include "stdlib/result_code.h"

#include "platform/system_text.h"

namespace {

// Converted once at start-up so that GetErrorMessage never allocates afterwards.
struct Messages {
    const char* table[8];  // -1 .. 6
    const char* unknown;
    Messages() {
        table[0] = platform::SystemText("未対応の機能を利用しようとしました。");
        table[1] = platform::SystemText("関数は成功しました。");
        table[2] = platform::SystemText("一般的なエラーが発生しました。");
        table[3] = platform::SystemText("処理が中断されました。");
        table[4] = platform::SystemText("不正なパラメータが指定されました。");
        table[5] = platform::SystemText("関数はタイムアウトしました。");
        table[6] = platform::SystemText("処理がペンディング状態です。");
        table[7] = platform::SystemText("処理は継続中です。");
        unknown = platform::SystemText("未知のエラーコードです。");
    }
};

const Messages& GetMessages() {
    static const Messages messages;
    return messages;
}

const Messages& g_startup = GetMessages();

}  // namespace

const char* GetErrorMessage(ResultCode code) {
    const Messages& m = GetMessages();
    if (code >= -1 && code <= 6) return m.table[code + 1];
    // Values above 0xFFFF are message addresses. Negative values other than -1 cannot be
    // user-space addresses on this platform, so they are unknown codes.
    if (code > 0xFFFF) return reinterpret_cast<const char*>(code);
    return m.unknown;
}

ResultCode ResultText(const char* utf8Literal) noexcept { return ResultFromText(platform::SystemText(utf8Literal)); }
