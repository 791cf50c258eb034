#include "data/RecordMerge.h"

#include <cstring>

namespace {

template <typename T> const std::byte* bytes(const T& rec) {
    return reinterpret_cast<const std::byte*>(&rec);
}

#define TARVIK_FIELD(type, field)                                                                  \
    TFieldSpan {                                                                                   \
        offsetof(type, field), sizeof(type::field)                                                 \
    }

} // namespace

void MergeChangedFields(TSystemRec& main, const TSystemRec& base, const TSystemRec& work,
                        std::span<const TFieldSpan> fields) {
    auto* to = reinterpret_cast<std::byte*>(&main);
    for (const TFieldSpan& f : fields) {
        if (std::memcmp(bytes(base) + f.offset, bytes(work) + f.offset, f.size) != 0)
            std::memcpy(to + f.offset, bytes(work) + f.offset, f.size);
    }
}

std::vector<TFieldSpan> UserDialogFields() {
    static constexpr TFieldSpan kUserFields[] = {
        TARVIK_FIELD(TUserRec, Card), TARVIK_FIELD(TUserRec, Name), TARVIK_FIELD(TUserRec, Udf1),
        TARVIK_FIELD(TUserRec, Udf2), TARVIK_FIELD(TUserRec, Udf3),
    };
    std::vector<TFieldSpan> fields;
    fields.reserve(kUserCount * std::size(kUserFields));
    for (int p = 0; p < kUserCount; ++p) {
        const std::size_t user =
            offsetof(TSystemRec, Users) + static_cast<std::size_t>(p) * sizeof(TUserRec);
        for (const TFieldSpan& f : kUserFields)
            fields.push_back({user + f.offset, f.size});
    }
    return fields;
}

std::vector<TFieldSpan> CtrlDialogFields() {
    return {
        TARVIK_FIELD(TSystemRec, Name),    TARVIK_FIELD(TSystemRec, DUT),
        TARVIK_FIELD(TSystemRec, DOT),     TARVIK_FIELD(TSystemRec, AT),
        TARVIK_FIELD(TSystemRec, ICS),     TARVIK_FIELD(TSystemRec, Options),
        TARVIK_FIELD(TSystemRec, Serial),  TARVIK_FIELD(TSystemRec, InArea),
        TARVIK_FIELD(TSystemRec, OutArea),
    };
}
