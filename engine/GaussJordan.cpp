/*
 * Solves a linear system and inverts its matrix in place by Gauss-Jordan elimination with full
 * pivoting. Each round picks the largest entry among unpivoted rows and columns, swaps it onto the
 * diagonal, normalises that row and clears its column in all other rows. The column swaps recorded
 * along the way are undone at the end.
 */
#include "engine/GaussJordan.h"

#include <cmath>
#include <utility>
#include <vector>

int GaussJordan(float *const *a, float *b, int n) {
    if (a == nullptr || n < 1)
        return 0;
    for (int i = 0; i < n; i++)
        if (a[i] == nullptr)
            return 0;

    // ipiv marks columns already pivoted; indxr and indxc record each round's row and column,
    // which the final loop needs.
    std::vector<int> indxc(n), indxr(n), ipiv(n, 0);
    for (int i = 0; i < n; i++) {
        float big = 0.0f;
        // -1 stays when every candidate is NaN; that counts as singular.
        int irow = -1;
        int icol = -1;
        for (int j = 0; j < n; j++) {
            if (ipiv[j] == 1)
                continue;
            for (int k = 0; k < n; k++) {
                if (ipiv[k] == 0) {
                    // With >= a later equal entry wins; if all candidates are zero one is still
                    // chosen, and the zero-pivot check rejects it.
                    if (std::fabs(a[j][k]) >= big) {
                        big = std::fabs(a[j][k]);
                        irow = j;
                        icol = k;
                    }
                } else if (ipiv[k] > 1) {
                    return 0;
                }
            }
        }
        if (icol < 0 || ipiv[icol] != 0)
            return 0;
        ++ipiv[icol];
        if (irow != icol) {
            for (int l = 0; l < n; l++)
                std::swap(a[irow][l], a[icol][l]);
            if (b != nullptr)
                std::swap(b[irow], b[icol]);
        }
        indxr[i] = irow;
        indxc[i] = icol;
        if (a[icol][icol] == 0.0f)
            return 0;
        const float pivinv = 1.0f / a[icol][icol];
        // Setting the diagonal to 1 before scaling leaves 1/pivot there, building the inverse in
        // the space of the input.
        a[icol][icol] = 1.0f;
        for (int l = 0; l < n; l++)
            a[icol][l] *= pivinv;
        if (b != nullptr)
            b[icol] *= pivinv;
        for (int ll = 0; ll < n; ll++) {
            if (ll == icol)
                continue;
            const float dum = a[ll][icol];
            // Zeroing first makes the subtraction store -dum/pivot in this column, which is the
            // inverse's entry.
            a[ll][icol] = 0.0f;
            for (int l = 0; l < n; l++)
                a[ll][l] -= a[icol][l] * dum;
            if (b != nullptr)
                b[ll] -= b[icol] * dum;
        }
    }
    // Column swaps are undone in reverse order of the rounds, so later swaps come undone before
    // earlier ones.
    for (int l = n - 1; l >= 0; l--) {
        if (indxr[l] != indxc[l])
            for (int k = 0; k < n; k++)
                std::swap(a[k][indxr[l]], a[k][indxc[l]]);
    }
    return 1;
}
