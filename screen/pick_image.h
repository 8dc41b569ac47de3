// The image picker's record of what the user did to the picture (moves, zooms, quarter turns),
// merged as it grows and replayed once onto a bitmap when the frames are made.
#pragma once

#include <cstdint>
#include <vector>

#include "core/devlist.h"
#include "platform/ui/bitmap.h"

constexpr int32_t OPER_TRANSLATE = 1;
constexpr int32_t OPER_SCALE = 2;
constexpr int32_t OPER_ROTATE = 3;

#pragma pack(push, 1)
struct ST_OPER {
    int32_t nKind;
    union {
        int32_t nValue1;
        float fValue1;
    };
    int32_t nValue2;
};
#pragma pack(pop)
static_assert(sizeof(ST_OPER) == 12);

class COperList {
public:
    COperList();
    virtual ~COperList();
    COperList(const COperList&) = delete;
    COperList& operator=(const COperList&) = delete;

    void AddTranslate(int32_t dx, int32_t dy);
    void AddScale(float factor);
    void AddRotate(int32_t degrees);
    void Clear();
    std::vector<ST_OPER> Operations() const;

    CMyList m_listOper;   // owning: ST_OPER items
    CMyList m_listFrame;  // not owning: the frame numbers themselves as items

private:
    ST_OPER* Last() const;
};

// A turn kept within (-360, 360): a full turn either way is none.
int32_t normalize_turn(int32_t degrees);

// A new opaque black bitmap of w x h with the operations replayed onto it in order (each before the
// ones so far), then the frame drawn at its own size.
ui::Bitmap render_operations(const COperList& ops, const ui::Bitmap& frame, int w, int h);
