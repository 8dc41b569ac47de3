/*
 * Records moves, zooms and turns of a picture and replays them on a canvas to produce the final
 * bitmap. The Add methods fold a step into the last entry when it is of the same kind, so a long
 * drag stays one entry; steps of different kinds keep their order, because a move before a zoom
 * differs from one after it. render_operations walks the list once to build the transform and
 * draws the frame last.
 */
#include "screen/pick_image.h"

#include "platform/ui/canvas.h"

COperList::COperList() { m_listOper.SetOwningTyped<ST_OPER>(nullptr); }

COperList::~COperList() {
    m_listOper.RemoveAll();
    m_listFrame.RemoveAll();
}

ST_OPER* COperList::Last() const { return m_listOper.tail ? static_cast<ST_OPER*>(m_listOper.tail->item) : nullptr; }

void COperList::AddTranslate(int32_t dx, int32_t dy) {
    if (ST_OPER* last = Last(); last && last->nKind == OPER_TRANSLATE) {
        last->nValue1 += dx;
        last->nValue2 += dy;
        return;
    }
    auto* op = new ST_OPER{OPER_TRANSLATE, {dx}, dy};
    // An item the list did not take still belongs to this method.
    if (!m_listOper.AddTail(op)) delete op;
}

// Factors multiply: two steps of 1.1 in a row are stored as one of 1.21.
void COperList::AddScale(float factor) {
    if (ST_OPER* last = Last(); last && last->nKind == OPER_SCALE) {
        last->fValue1 *= factor;
        return;
    }
    auto* op = new ST_OPER{OPER_SCALE, {0}, 0};
    op->fValue1 = factor;
    if (!m_listOper.AddTail(op)) delete op;
}

// The remainder keeps the sign of the input: 450 gives 90 and -450 gives -90, which is why the
// replay tests both signs of a turn.
int32_t normalize_turn(int32_t degrees) { return degrees % 360; }

void COperList::AddRotate(int32_t degrees) {
    if (ST_OPER* last = Last(); last && last->nKind == OPER_ROTATE) {
        // Three quarter turns and a half turn are a quarter turn, not an unknown 450.
        last->nValue1 = normalize_turn(last->nValue1 + degrees);
        return;
    }
    auto* op = new ST_OPER{OPER_ROTATE, {degrees}, 0};
    if (!m_listOper.AddTail(op)) delete op;
}

void COperList::Clear() { m_listOper.RemoveAll(); }

std::vector<ST_OPER> COperList::Operations() const {
    std::vector<ST_OPER> out;
    for (ST_OPER* op : m_listOper.Items<ST_OPER>()) out.push_back(*op);
    return out;
}

ui::Bitmap render_operations(const COperList& ops, const ui::Bitmap& frame, int w, int h) {
    if (w <= 0 || h <= 0) return ui::Bitmap();
    ui::MemCanvas mc(w, h);
    mc.FillSolidRect(RECT{0, 0, w, h}, 0);
    const int pw = frame.Width(), ph = frame.Height();
    int32_t r = 0;
    for (ST_OPER* op : ops.m_listOper.Items<ST_OPER>()) {
        switch (op->nKind) {
            case OPER_TRANSLATE: {
                // A move on the screen, turned back through the turns so far.
                const double dx = op->nValue1, dy = op->nValue2;
                // After a turn of 90 a screen move of (10, 0) is entered as (0, -10), which that
                // turn maps back to (10, 0).
                if (r == 90 || r == -270)
                    mc.TranslateTransform(dy, -dx);
                else if (r == 180 || r == -180)
                    mc.TranslateTransform(-dx, -dy);
                else if (r == 270 || r == -90)
                    mc.TranslateTransform(-dy, dx);
                else
                    mc.TranslateTransform(dx, dy);
                break;
            }
            case OPER_SCALE:
                mc.ScaleTransform(op->fValue1, op->fValue1);
                break;
            case OPER_ROTATE: {
                const int32_t d = op->nValue1;
                // A turn about the corner would swing the picture out of its place, so it is
                // shifted first: for 90 degrees a 40 x 30 picture moves right by its height, 30,
                // and then fills 30 x 40 from the same corner.
                if (d == 90 || d == -270)
                    mc.TranslateTransform(ph, 0);
                else if (d == 180 || d == -180)
                    mc.TranslateTransform(pw, ph);
                else if (d == 270 || d == -90)
                    mc.TranslateTransform(0, pw);
                else
                    break;  // no turn (a full turn is none)
                mc.RotateTransform(d);
                r = normalize_turn(r + d);
                break;
            }
            default:
                break;
        }
    }
    if (!frame.IsEmpty()) mc.DrawBitmap(frame, RECT{0, 0, pw, ph}, RECT{0, 0, pw, ph}, ui::Interp::Nearest);
    return mc.ToBitmap();
}
