// The stroked vector font of the software defaults and the text slots built on it.
//
// Glyph data: the Hershey simplex Roman and Greek fonts. The Hershey Fonts were originally
// created by Dr. A. V. Hershey while working at the U. S. National Bureau of Standards. The
// format of the Font data in this distribution was originally created by James Hurt, Cognition,
// Inc., 900 Technology Park Drive, Billerica, MA 01821 (mit-eddie!ci-dandelion!hurt).
#include "sg/SgDef.h"

#include "sg/DefHidden.h"

#include <cstddef>
#include <vector>

namespace {

// Per glyph the characters 32 to 127; each character stands for its code minus 82 ("R"). The
// first pair is the glyph's left and right extent, every further pair a vertex with y growing
// downwards, " R" lifts the pen.
const char *const FontCoord[96] = {
    "JZ",                                                                         // 32
    "MWRFRT RRYQZR[SZRY",                                                         // 33
    "JZNFNM RVFVM",                                                               // 34
    "H]SBLb RYBRb RLOZO RKUYU",                                                   // 35
    "H\\PBP_ RTBT_ RYIWGTFPFMGKIKKLMMNOOUQWRXSYUYXWZT[P[MZKX",                    // 36
    "F^[FI[ RNFPHPJOLMMKMIKIIJGLFNFPGSHVHYG[F RWTUUTWTYV[X[ZZ[X[VYTWT",           // 37
    "E_\\O\\N[MZMYNXPVUTXRZP[L[JZIYHWHUISJRQNRMSKSIRGPFNGMIMKNNPQUXWZY[[[\\Z\\Y", // 38
    "MWRHQGRFSGSIRKQL",                                                           // 39
    "KYVBTDRGPKOPOTPYR]T`Vb",                                                     // 40
    "KYNBPDRGTKUPUTTYR]P`Nb",                                                     // 41
    "JZRFRR RMIWO RWIMO",                                                         // 42
    "E_RIR[ RIR[R",                                                               // 43
    "MWSZR[QZRYSZS\\R^Q_",                                                        // 44
    "E_IR[R",                                                                     // 45
    "MWRYQZR[SZRY",                                                               // 46
    "G][BIb",                                                                     // 47
    "H\\QFNGLJKOKRLWNZQ[S[VZXWYRYOXJVGSFQF",                                      // 48
    "H\\NJPISFS[",                                                                // 49
    "H\\LKLJMHNGPFTFVGWHXJXLWNUQK[Y[",                                            // 50
    "H\\MFXFRNUNWOXPYSYUXXVZS[P[MZLYKW",                                          // 51
    "H\\UFKTZT RUFU[",                                                            // 52
    "H\\WFMFLOMNPMSMVNXPYSYUXXVZS[P[MZLYKW",                                      // 53
    "H\\XIWGTFRFOGMJLOLTMXOZR[S[VZXXYUYTXQVOSNRNOOMQLT",                          // 54
    "H\\YFO[ RKFYF",                                                              // 55
    "H\\PFMGLILKMMONSOVPXRYTYWXYWZT[P[MZLYKWKTLRNPQOUNWMXKXIWGTFPF",              // 56
    "H\\XMWPURRSQSNRLPKMKLLINGQFRFUGWIXMXRWWUZR[P[MZLX",                          // 57
    "MWRMQNROSNRM RRYQZR[SZRY",                                                   // 58
    "MWRMQNROSNRM RSZR[QZRYSZS\\R^Q_",                                            // 59
    "F^ZIJRZ[",                                                                   // 60
    "E_IO[O RIU[U",                                                               // 61
    "F^JIZRJ[",                                                                   // 62
    "I[LKLJMHNGPFTFVGWHXJXLWNVORQRT RRYQZR[SZRY",                                 // 63
    "E`WNVLTKQKOLNMMPMSNUPVSVUUVS RQKOMNPNSOUPV "
    "RWKVSVUXVZV\\T]Q]O\\L[JYHWGTFQFNGLHJJILHOHRIUJWLYNZQ[T[WZYYZX RXKWSWUXV",           // 64
    "I[RFJ[ RRFZ[ RMTWT",                                                                // 65
    "G\\KFK[ RKFTFWGXHYJYLXNWOTP RKPTPWQXRYTYWXYWZT[K[",                                 // 66
    "H]ZKYIWGUFQFOGMILKKNKSLVMXOZQ[U[WZYXZV",                                            // 67
    "G\\KFK[ RKFRFUGWIXKYNYSXVWXUZR[K[",                                                 // 68
    "H[LFL[ RLFYF RLPTP RL[Y[",                                                          // 69
    "HZLFL[ RLFYF RLPTP",                                                                // 70
    "H]ZKYIWGUFQFOGMILKKNKSLVMXOZQ[U[WZYXZVZS RUSZS",                                    // 71
    "G]KFK[ RYFY[ RKPYP",                                                                // 72
    "NVRFR[",                                                                            // 73
    "JZVFVVUYTZR[P[NZMYLVLT",                                                            // 74
    "G\\KFK[ RYFKT RPOY[",                                                               // 75
    "HYLFL[ RL[X[",                                                                      // 76
    "F^JFJ[ RJFR[ RZFR[ RZFZ[",                                                          // 77
    "G]KFK[ RKFY[ RYFY[",                                                                // 78
    "G]PFNGLIKKJNJSKVLXNZP[T[VZXXYVZSZNYKXIVGTFPF",                                      // 79
    "G\\KFK[ RKFTFWGXHYJYMXOWPTQKQ",                                                     // 80
    "G]PFNGLIKKJNJSKVLXNZP[T[VZXXYVZSZNYKXIVGTFPF RSWY]",                                // 81
    "G\\KFK[ RKFTFWGXHYJYLXNWOTPKP RRPY[",                                               // 82
    "H\\YIWGTFPFMGKIKKLMMNOOUQWRXSYUYXWZT[P[MZKX",                                       // 83
    "JZRFR[ RKFYF",                                                                      // 84
    "G]KFKULXNZQ[S[VZXXYUYF",                                                            // 85
    "I[JFR[ RZFR[",                                                                      // 86
    "F^HFM[ RRFM[ RRFW[ R\\FW[",                                                         // 87
    "H\\KFY[ RYFK[",                                                                     // 88
    "I[JFRPR[ RZFRP",                                                                    // 89
    "H\\YFK[ RKFYF RK[Y[",                                                               // 90
    "KYOBOb RPBPb ROBVB RObVb",                                                          // 91
    "KYKFY^",                                                                            // 92
    "KYTBTb RUBUb RNBUB RNbUb",                                                          // 93
    "JZPLRITL RMORJWO RRJR[",                                                            // 94
    "JZJ]Z]",                                                                            // 95
    "MWSFRGQIQKRLSKRJ",                                                                  // 96
    "I\\XMX[ RXPVNTMQMONMPLSLUMXOZQ[T[VZXX",                                             // 97
    "H[LFL[ RLPNNPMSMUNWPXSXUWXUZS[P[NZLX",                                              // 98
    "I[XPVNTMQMONMPLSLUMXOZQ[T[VZXX",                                                    // 99
    "I\\XFX[ RXPVNTMQMONMPLSLUMXOZQ[T[VZXX",                                             // 100
    "I[LSXSXQWOVNTMQMONMPLSLUMXOZQ[T[VZXX",                                              // 101
    "MYWFUFSGRJR[ ROMVM",                                                                // 102
    "I\\XMX]W`VaTbQbOa RXPVNTMQMONMPLSLUMXOZQ[T[VZXX",                                   // 103
    "I\\MFM[ RMQPNRMUMWNXQX[",                                                           // 104
    "NVQFRGSFREQF RRMR[",                                                                // 105
    "MWRFSGTFSERF RSMS^RaPbNb",                                                          // 106
    "IZMFM[ RWMMW RQSX[",                                                                // 107
    "NVRFR[",                                                                            // 108
    "CaGMG[ RGQJNLMOMQNRQR[ RRQUNWMZM\\N]Q][",                                           // 109
    "I\\MMM[ RMQPNRMUMWNXQX[",                                                           // 110
    "I\\QMONMPLSLUMXOZQ[T[VZXXYUYSXPVNTMQM",                                             // 111
    "H[LMLb RLPNNPMSMUNWPXSXUWXUZS[P[NZLX",                                              // 112
    "I\\XMXb RXPVNTMQMONMPLSLUMXOZQ[T[VZXX",                                             // 113
    "KXOMO[ ROSPPRNTMWM",                                                                // 114
    "J[XPWNTMQMNNMPNRPSUTWUXWXXWZT[Q[NZMX",                                              // 115
    "MYRFRWSZU[W[ ROMVM",                                                                // 116
    "I\\MMMWNZP[S[UZXW RXMX[",                                                           // 117
    "JZLMR[ RXMR[",                                                                      // 118
    "G]JMN[ RRMN[ RRMV[ RZMV[",                                                          // 119
    "J[MMX[ RXMM[",                                                                      // 120
    "JZLMR[ RXMR[P_NaLbKb",                                                              // 121
    "J[XMM[ RMMXM RM[X[",                                                                // 122
    "KYTBRCQDPFPHQJRKSMSOQQ RRCQEQGRISJTLTNSPORSTTVTXSZR[Q]Q_Ra RQSSUSWRYQZP\\P^Q`RaTb", // 123
    "NVRBRb",                                                                            // 124
    "KYPBRCSDTFTHSJRKQMQOSQ RRCSESGRIQJPLPNQPURQTPVPXQZR[S]S_Ra RSSQUQWRYSZT\\T^S`RaPb", // 125
    "F^IUISJPLONOPPTSVTXTZS[Q RISJQLPNPPQTTVUXUZT[Q[O",                                  // 126
    "KYQFOGNINKOMQNSNUMVKVIUGSFQF",                                                      // 127
};

// Indexed and read like FontCoord. DefStrokeText takes from it only the one glyph that follows a
// backslash. Entries holding just the extent pair draw nothing and only advance.
const char *const GreekCoord[96] = {
    "JZ",                                                                         // 32
    "MWRFRT RRYQZR[SZRY",                                                         // 33
    "JZNFNM RVFVM",                                                               // 34
    "H]SBLb RYBRb RLOZO RKUYU",                                                   // 35
    "H\\PBP_ RTBT_ RYIWGTFPFMGKIKKLMMNOOUQWRXSYUYXWZT[P[MZKX",                    // 36
    "F^[FI[ RNFPHPJOLMMKMIKIIJGLFNFPGSHVHYG[F RWTUUTWTYV[X[ZZ[X[VYTWT",           // 37
    "E_\\O\\N[MZMYNXPVUTXRZP[L[JZIYHWHUISJRQNRMSKSIRGPFNGMIMKNNPQUXWZY[[[\\Z\\Y", // 38
    "MWRHQGRFSGSIRKQL",                                                           // 39
    "KYVBTDRGPKOPOTPYR]T`Vb",                                                     // 40
    "KYNBPDRGTKUPUTTYR]P`Nb",                                                     // 41
    "JZRFRR RMIWO RWIMO",                                                         // 42
    "E_RIR[ RIR[R",                                                               // 43
    "MWSZR[QZRYSZS\\R^Q_",                                                        // 44
    "E_IR[R",                                                                     // 45
    "MWRYQZR[SZRY",                                                               // 46
    "G][BIb",                                                                     // 47
    "H\\QFNGLJKOKRLWNZQ[S[VZXWYRYOXJVGSFQF",                                      // 48
    "H\\NJPISFS[",                                                                // 49
    "H\\LKLJMHNGPFTFVGWHXJXLWNUQK[Y[",                                            // 50
    "H\\MFXFRNUNWOXPYSYUXXVZS[P[MZLYKW",                                          // 51
    "H\\UFKTZT RUFU[",                                                            // 52
    "H\\WFMFLOMNPMSMVNXPYSYUXXVZS[P[MZLYKW",                                      // 53
    "H\\XIWGTFRFOGMJLOLTMXOZR[S[VZXXYUYTXQVOSNRNOOMQLT",                          // 54
    "H\\YFO[ RKFYF",                                                              // 55
    "H\\PFMGLILKMMONSOVPXRYTYWXYWZT[P[MZLYKWKTLRNPQOUNWMXKXIWGTFPF",              // 56
    "H\\XMWPURRSQSNRLPKMKLLINGQFRFUGWIXMXRWWUZR[P[MZLX",                          // 57
    "MWRMQNROSNRM RRYQZR[SZRY",                                                   // 58
    "MWRMQNROSNRM RSZR[QZRYSZS\\R^Q_",                                            // 59
    "F^ZIJRZ[",                                                                   // 60
    "E_IO[O RIU[U",                                                               // 61
    "F^JIZRJ[",                                                                   // 62
    "I[LKLJMHNGPFTFVGWHXJXLWNVORQRT RRYQZR[SZRY",                                 // 63
    "E`WNVLTKQKOLNMMPMSNUPVSVUUVS RQKOMNPNSOUPV "
    "RWKVSVUXVZV\\T]Q]O\\L[JYHWGTFQFNGLHJJILHOHRIUJWLYNZQ[T[WZYYZX RXKWSWUXV",           // 64
    "I[RFJ[ RRFZ[ RMTWT",                                                                // 65
    "G\\KFK[ RKFTFWGXHYJYLXNWOTP RKPTPWQXRYTYWXYWZT[K[",                                 // 66
    "HYLFL[ RLFXF",                                                                      // 67
    "I[RFJ[ RRFZ[ RJ[Z[",                                                                // 68
    "H[LFL[ RLFYF RLPTP RL[Y[",                                                          // 69
    "H\\YFK[ RKFYF RK[Y[",                                                               // 70
    "G]KFK[ RYFY[ RKPYP",                                                                // 71
    "G]PFNGLIKKJNJSKVLXNZP[T[VZXXYVZSZNYKXIVGTFPF ROPUP",                                // 72
    "NVRFR[",                                                                            // 73
    "G\\KFK[ RYFKT RPOY[",                                                               // 74
    "I[RFJ[ RRFZ[",                                                                      // 75
    "F^JFJ[ RJFR[ RZFR[ RZFZ[",                                                          // 76
    "G]KFK[ RKFY[ RYFY[",                                                                // 77
    "I[KFYF ROPUP RK[Y[",                                                                // 78
    "G]PFNGLIKKJNJSKVLXNZP[T[VZXXYVZSZNYKXIVGTFPF",                                      // 79
    "G]KFK[ RYFY[ RKFYF",                                                                // 80
    "G\\KFK[ RKFTFWGXHYJYMXOWPTQKQ",                                                     // 81
    "I[KFRPK[ RKFYF RK[Y[",                                                              // 82
    "JZRFR[ RKFYF",                                                                      // 83
    "I[KKKILGMFOFPGQIRMR[ RYKYIXGWFUFTGSIRM",                                            // 84
    "H\\RFR[ RPKMLLMKOKRLTMUPVTVWUXTYRYOXMWLTKPK",                                       // 85
    "H\\KFY[ RK[YF",                                                                     // 86
    "G]RFR[ RILJLKMLQMSNTQUSUVTWSXQYMZL[L",                                              // 87
    "H\\K[O[LTKPKLLINGQFSFVGXIYLYPXTU[Y[",                                               // 88
    "JZ",                                                                                // 89
    "JZ",                                                                                // 90
    "KYOBOb RPBPb ROBVB RObVb",                                                          // 91
    "KYKFY^",                                                                            // 92
    "KYTBTb RUBUb RNBUB RNbUb",                                                          // 93
    "JZPLRITL RMORJWO RRJR[",                                                            // 94
    "JZJ]Z]",                                                                            // 95
    "MWSFRGQIQKRLSKRJ",                                                                  // 96
    "H]QMONMPLRKUKXLZN[P[RZUWWTYPZM RQMSMTNUPWXXZY[Z[",                                  // 97
    "I\\UFSGQIOMNPMTLZKb RUFWFYHYKXMWNUORO RROTPVRWTWWVYUZS[Q[OZNYMV",                   // 98
    "I\\JPLNNMOMQNROSRSVR[ RZMYPXRR[P_Ob",                                               // 99
    "I[TMQMONMPLSLVMYNZP[R[TZVXWUWRVOTMRKQIQGRFTFVGXI",                                  // 100
    "JZWOVNTMQMONOPPRSS RSSOTMVMXNZP[S[UZWX",                                            // 101
    "JYTFRGQHQIRJUKXK RXKTMQONRMUMWNYP[S]T_TaSbQbP`",                                    // 102
    "H\\IQJOLMNMONOPNTL[ RNTPPRNTMVMXOXRWWTb",                                           // 103
    "G\\HQIOKMMMNNNPMUMXNZO[Q[SZUWVUWRXMXJWGUFSFRHRJSMUPWRZT",                           // 104
    "LWRMPTOXOZP[R[TYUW",                                                                // 105
    "I[OMK[ RYNXMWMUNQROSNS RNSPTQUSZT[U[VZ",                                            // 106
    "JZKFMFOGPHX[ RRML[",                                                                // 107
    "H]OMIb RNQMVMYO[Q[SZUXWT RYMWTVXVZW[Y[[Y\\W",                                       // 108
    "I[LMOMNSMXL[ RYMXPWRUURXOZL[",                                                      // 109
    "JZTFRGQHQIRJUKXK RUKRLPMOOOQQSTTVT RTTPUNVMXMZO\\S^T_TaRbPb",                       // 110
    "J[RMPNNPMSMVNYOZQ[S[UZWXXUXRWOVNTMRM",                                              // 111
    "G]PML[ RUMVSWXX[ RIPKNNM[M",                                                        // 112
    "I[MSMVNYOZQ[S[UZWXXUXRWOVNTMRMPNNPMSIb",                                            // 113
    "I][MQMONMPLSLVMYNZP[R[TZVXWUWRVOUNSM",                                              // 114
    "H\\SMP[ RJPLNOMZM",                                                                 // 115
    "H\\IQJOLMNMONOPMVMYO[Q[TZVXXTYPYM",                                                 // 116
    "G]ONMOKQJTJWKYLZN[Q[TZWXYUZRZOXMVMTORSPXMb",                                        // 117
    "I[KMMMOOU`WbYb RZMYOWRM]K`Jb",                                                      // 118
    "F]VFNb RGQHOJMLMMNMPLULXMZO[Q[TZVXXUZP[M",                                          // 119
    "F]NMLNJQITIWJZK[M[OZQW RRSQWRZS[U[WZYWZTZQYNXM",                                    // 120
    "JZ",                                                                                // 121
    "JZ",                                                                                // 122
    "KYTBRCQDPFPHQJRKSMSOQQ RRCQEQGRISJTLTNSPORSTTVTXSZR[Q]Q_Ra RQSSUSWRYQZP\\P^Q`RaTb", // 123
    "NVRBRb",                                                                            // 124
    "KYPBRCSDTFTHSJRKQMQOSQ RRCSESGRIQJPLPNQPURQTPVPXQZR[S]S_Ra RSSQUQWRYSZT\\T^S`RaPb", // 125
    "F^IUISJPLONOPPTSVTXTZS[Q RISJQLPNPPQTTVUXUZT[Q[O",                                  // 126
    "KYQFOGNINKOMQNSNUMVKVIUGSFQF",                                                      // 127
};
// Scale per font unit for 2D text, set by SgDefSetFontSize2D as size / 22. It stays 0 after
// DefFontReset until a size is set.
float Scale2D = 0.0f;
// The 3D size as given. strokeIn3D turns it into a per-unit scale at each call, so the depth
// factor in effect at drawing time is used.
float FontSize3D = 0.0f;

// A script glyph is drawn at 0.65 of the text's own scale and is raised 8.8 or lowered 5.5 font
// units of that unscaled text. Example with s = 1: a superscript has scale 0.65 and sits 8.8 above
// the baseline, and a subscript sits 5.5 below it.
constexpr float SubScale = 0.65f;
constexpr float SupRaise = 8.8f;
constexpr float SubLower = -5.5f;

// Gives a table character's font coordinate relative to 'R'. 'R' maps to 0, 'F' to −12 and '[' to
// 9, so rows grow downwards as the table expects.
int coord(char c) { return static_cast<int>(c) - 'R'; }

using LineFunc = void (*)(const SgPoint2 *pts, int n, void *data);

// Draws one glyph with its left edge at x; returns its advance.
float strokeGlyph(const char *glyph, float x, float y, float s, LineFunc drawLine, void *data) {
    // The advance comes from the extent pair alone. For example, left −8 and right 8 give 16·s,
    // whatever the strokes reach.
    int left = coord(glyph[0]), right = coord(glyph[1]);
    // A null drawLine only measures, which is how SgDefGetTextWidth gets a width without drawing.
    if (drawLine) {
        std::vector<SgPoint2> line;
        // Runs of fewer than two points are dropped, since one point makes no line. Every run is
        // cleared after the check.
        auto flush = [&] {
            if (line.size() >= 2)
                drawLine(line.data(), static_cast<int>(line.size()), data);
            line.clear();
        };
        // Pairs stop at the terminator, and a trailing odd character is ignored. Example with s =
        // 0.5: a point in row 'F' lands 11 above y, and one in row '[' lands 0.5 above it.
        for (const char *p = glyph + 2; p[0] && p[1]; p += 2) {
            if (p[0] == ' ' && p[1] == 'R') {
                flush();
                continue;
            }
            // Row "[" is the baseline at 1, row "F" the top at 22.
            line.push_back({x + static_cast<float>(coord(p[0]) - left) * s,
                            y + static_cast<float>(10 - coord(p[1])) * s});
        }
        // The final run has no closing pen lift, so it is flushed here.
        flush();
    }
    return static_cast<float>(right - left) * s;
}

struct Line3D {
    // Carries the z of the text plane through DefStrokeText's untyped data pointer to drawLine3D.
    float z;
};

void drawLine2D(const SgPoint2 *pts, int n, void *) { SgDrawPolyline2D(pts, n); }

// Lifts each stroked line into the plane of constant model z, so the text lies flat in that plane
// and goes through the device's 3D polyline path.
void drawLine3D(const SgPoint2 *pts, int n, void *data) {
    float z = static_cast<Line3D *>(data)->z;
    std::vector<SgPoint3> line(static_cast<std::size_t>(n));
    for (int i = 0; i < n; i++)
        line[i] = {pts[i].x, pts[i].y, z};
    SgDrawPolyline(line.data(), n);
}

void strokeIn3D(const SgPoint3 *pos, const char *text) {
    // The baseline starts at pos's x and y in the plane of its z. The scale is FontSize3D per 22
    // font units times the depth factor at z = 0, so row 'F' sits FontSize3D·SgGetDepthFact(0)
    // above the baseline.
    Line3D plane = {pos->z};
    DefStrokeText(text, pos->x, pos->y, SgGetDepthFact(0.0f) * FontSize3D / 22.0f, drawLine3D,
                  &plane);
}

// A text or label on a 2D device: mapped, fogged and drawn or deferred; text also shrinks with
// distance in perspective.
void drawOn2D(const SgPoint3 *pos, const char *text, bool shrink) {
    SgPoint3 q;
    // If the point cannot be mapped, nothing is drawn. This return comes before any colour or size
    // change, so nothing needs restoring.
    if (!SgMapPoint(&q, pos))
        return;
    float r, g, b;
    SgGetColor(&r, &g, &b);
    // Fog needs feature 4 and enabled fog. It changes only the local copy of the current colour,
    // by the point's eye depth.
    if (SgGetFeature(4) && DefFogEnabled()) {
        SgPoint3 e;
        SgMapEyePoint(&e, pos);
        DefFog(&r, &g, &b, e.z);
    }
    float oldSize = SgGetFontSize();
    // Example: with SgGetDepthFact(0) = 1 and f = 2 at the text's depth, a size of 10 is set to 5
    // while drawing.
    float f = SgGetDepthFact(pos->z);
    // f ≤ 0 leaves the size alone, which avoids dividing by zero or flipping the size's sign.
    // Annotations never resize.
    bool resize = shrink && f > 0.0f;
    if (resize)
        SgSetFontSize(SgGetDepthFact(0.0f) * oldSize / f);
    // In deferred mode, text and annotations are stored with the fogged colour. The device's
    // current colour is not touched on this path.
    if (DefDeferred()) {
        if (shrink)
            DefHiddenText(&q, text, r, g, b);
        else
            DefHiddenAnnot(&q, text, r, g, b);
    } else {
        // The immediate path sets the fogged colour only around the draw call, so the current
        // colour is unchanged afterwards.
        float oldR, oldG, oldB;
        SgGetColor(&oldR, &oldG, &oldB);
        SgSetColor(r, g, b);
        SgPoint2 q2 = {q.x, q.y};
        if (shrink)
            SgDrawText2D(&q2, text);
        else
            SgDrawAnnot2D(&q2, text);
        SgSetColor(oldR, oldG, oldB);
    }
    // The size is restored last, after either path, and only when it was changed.
    if (resize)
        SgSetFontSize(oldSize);
}

} // namespace

// Walks the text once with three modes: greek for the next glyph only, single for the next glyph
// after ^ or _, and group from ^{ or _{ up to the next }. Script scale and offset are derived from
// the base s each time, so scripts never compound. Returns the total advance. Example with s = 1:
// "x^2" draws x at scale 1, then 2 at scale 0.65, raised 8.8.
float DefStrokeText(const char *text, float x, float y, float s, LineFunc drawLine, void *data) {
    // A null text draws nothing and measures 0.
    if (!text)
        return 0.0f;
    float start = x;
    bool greek = false, single = false, group = false;
    float singleScale = s, singleOffset = 0.0f, groupScale = s, groupOffset = 0.0f;
    for (const char *p = text; *p; p++) {
        char c = *p;
        if (!greek) {
            // A } outside a group is drawn as an ordinary glyph.
            if (group && c == '}') {
                group = false;
                continue;
            }
            if (c == '^' || c == '_') {
                float offset = (c == '^' ? SupRaise : SubLower) * s;
                // p++ steps over the brace, and the loop's own increment then reaches the first
                // grouped character. Groups do not nest: an inner ^{ only resets the group's
                // offset, and the first } ends it.
                if (p[1] == '{') {
                    group = true;
                    groupScale = SubScale * s;
                    groupOffset = offset;
                    p++;
                } else {
                    // A lone ^ or _ at the end of the text sets single, but nothing follows to
                    // draw.
                    single = true;
                    singleScale = SubScale * s;
                    singleOffset = offset;
                }
                continue;
            }
            if (c == '\\') {
                greek = true;
                continue;
            }
        }
        // single overrides group. In "x_{a^b}" the b is raised 8.8·s from the baseline, not from
        // the subscript, and its scale is 0.65·s.
        float scale = single ? singleScale : group ? groupScale : s;
        float offset = single ? singleOffset : group ? groupOffset : 0.0f;
        unsigned char u = static_cast<unsigned char>(c);
        // Codes outside 32..127, including bytes above 127 read through unsigned char, use the
        // first entry.
        int index = (u >= 32 && u <= 127) ? u - 32 : 0;
        const char *glyph = greek ? GreekCoord[index] : FontCoord[index];
        x += strokeGlyph(glyph, x, y + offset, scale, drawLine, data);
        // greek and single last for one glyph, while group stays until its }.
        greek = single = false;
    }
    // The width is in font units times s, whether or not anything was drawn.
    return x - start;
}

void DefFontReset() {
    // Both sizes stay 0 until SgDefSetFontSize2D and SgDefSetFontSize set them again.
    Scale2D = 0.0f;
    FontSize3D = 0.0f;
}

// The size is stored per font unit: size 11 gives 0.5, which puts row 'F' 11 above the baseline.
void SgDefSetFontSize2D(float size) { Scale2D = size / 22.0f; }

void SgDefSetFontSize(float size) { FontSize3D = size; }

float SgDefGetTextWidth(const char *text, float size) {
    // Measures at the given size, independent of the stored 2D and 3D sizes, and draws nothing.
    return DefStrokeText(text, 0.0f, 0.0f, size / 22.0f, nullptr, nullptr);
}

void SgDefDrawText2D(const SgPoint2 *pos, const char *text) {
    // Uses Scale2D alone. The strokes go out as 2D polylines in the current colour.
    DefStrokeText(text, pos->x, pos->y, Scale2D, drawLine2D, nullptr);
}

// On this path an annotation is plain text, drawn through the device's own SgDrawText2D.
void SgDefDrawAnnot2D(const SgPoint2 *pos, const char *text) { SgDrawText2D(pos, text); }

void SgDefDrawText(const SgPoint3 *pos, const char *text) {
    // On a 3D device the text is stroked into the model. Otherwise it is mapped and shrinks with
    // depth.
    if (SgGetDim() == 3)
        strokeIn3D(pos, text);
    else
        drawOn2D(pos, text, true);
}

void SgDefDrawAnnot(const SgPoint3 *pos, const char *text) {
    // Matches SgDefDrawText on a 3D device. On a 2D device the annotation keeps its font size at
    // any depth.
    if (SgGetDim() == 3)
        strokeIn3D(pos, text);
    else
        drawOn2D(pos, text, false);
}
