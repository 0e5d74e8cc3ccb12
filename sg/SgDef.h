// Software defaults that fill the empty slots of a device table: modelling and viewing
// transformation, projection, near/far clipping, back faces, one light, fog, tessellation and a
// stroked font. They reduce 3D primitives to the current device's 2D primitives. The helpers
// below the slot functions serve the devices and the hidden-surface stage.
#pragma once

#include "sg/Sg.h"

// Fills every empty slot of dev (matrix, view and light operations as whole groups).
void SgDefFill(SgDev *dev);

// Slot defaults that do nothing.
void SgDefClear();
void SgDefStartSurface(int kind);
void SgDefEndSurface();
void SgDefSetBuffer(int buffer);
void SgDefEndFrame();
int SgDefRefresh();
void SgDefSetFeature(int feature, int on);
void SgDefSetColor(float r, float g, float b, float alpha, int foreground);
void SgDefSetTexture(const char *name);
void SgDefSetPrecision(int precision);
void SgDefSetLineWidth(float width);
void SgDefSetLineStyle(int style);
void SgDefSetFont(const char *name);
void SgDefSetViewport(float x, float y, float width, float height);

// Shading state.
void SgDefSetMatProp(int index, float value);
void SgDefSetShadeModel(int model);
void SgDefSetFogMode(int mode);
void SgDefSetFogPar(int index, float value);
void SgDefSetLight(int state);
void SgDefSetLightPosition(const SgPoint3 *pos);

// Modelling matrices (a stack of 24).
void SgDefRotateX(float angle);
void SgDefRotateY(float angle);
void SgDefRotateZ(float angle);
void SgDefTranslate(const SgPoint3 *v);
void SgDefScale(float sx, float sy, float sz);
void SgDefSetMatrix(const float m[16]);
void SgDefMultMatrix(const float m[16]);
void SgDefPushMatrix();
void SgDefPopMatrix();

// View.
void SgDefSetProjection(int projection);
void SgDefSetViewPoint(const SgPoint3 *eye);
void SgDefSetViewAngle(float angle);
void SgDefSetNearPlane(float distance, int local);
void SgDefSetFarPlane(float distance, int local);
void SgDefUpdateView();
void SgDefConvCoord(int x, int y, float *outX, float *outY);

// Primitives.
void SgDefDrawMarkers2D(const SgPoint2 *pts, int n);
void SgDefDrawArrow2D(const SgPoint2 *p1, const SgPoint2 *p2);
void SgDefDrawCircle2D(const SgPoint2 *centre, float radius);
void SgDefDrawDisc2D(const SgPoint2 *centre, float radius);
void SgDefDrawAnnot2D(const SgPoint2 *pos, const char *text);
void SgDefDrawText2D(const SgPoint2 *pos, const char *text);
void SgDefDrawMarkers(const SgPoint3 *pts, int n);
void SgDefDrawLine(const SgPoint3 *p1, const SgPoint3 *p2);
void SgDefDrawArrow(const SgPoint3 *p1, const SgPoint3 *p2);
void SgDefDrawPolyline(const SgPoint3 *pts, int n);
void SgDefDrawPolygon(const SgPoint3 *pts, int n, const SgPoint3 *normal);
void SgDefDrawCircle(const SgPoint3 *centre, float radius, const SgPoint3 *normal);
void SgDefDrawDisc(const SgPoint3 *centre, float radius, const SgPoint3 *normal);
void SgDefDrawAnnot(const SgPoint3 *pos, const char *text);
void SgDefDrawText(const SgPoint3 *pos, const char *text);
void SgDefDrawSphere(const SgPoint3 *centre, float radius);
void SgDefDrawCone(const SgPoint3 *p1, const SgPoint3 *p2, float r1, float r2, int cap1, int cap2);
void SgDefDrawTriMesh(const SgPoint3 *pts, const SgPoint3 *normals, int n);
void SgDefDrawColorTriMesh(const SgPoint3 *pts, const SgPoint3 *normals, const SgColor3 *cols,
                           int n);
void SgDefDrawStrip(const SgPoint3 *pts1, const SgPoint3 *pts2, const SgPoint3 *normals1,
                    const SgPoint3 *normals2, int n);
void SgDefDrawColorStrip(const SgPoint3 *pts1, const SgPoint3 *pts2, const SgPoint3 *normals1,
                         const SgPoint3 *normals2, const SgColor3 *cols1, const SgColor3 *cols2,
                         int n);

// Text.
void SgDefSetFontSize2D(float size);
void SgDefSetFontSize(float size);
float SgDefGetTextWidth(const char *text, float size);

// Mapped points are (x, y) in normalized viewport units and z the normalized depth.
// 1 if the depth lies within the clipping slab.
int SgMapPoint(SgPoint3 *out, const SgPoint3 *p);
// 2 if (part of) the segment is visible, else 0; the outputs are clipped to the slab.
int SgMapLine(SgPoint3 *out1, SgPoint3 *out2, const SgPoint3 *p1, const SgPoint3 *p2);
// out must hold SG_MAX_POLY points; returns the number written (0: invisible).
int SgMapPoly(SgPoint3 *out, const SgPoint3 *pts, int n);
// Centre and radius in normalized units, dz the radius as normalized depth; 0 outside the slab.
int SgMapSphere(SgPoint3 *out, float *r, float *dz, const SgPoint3 *centre, float radius);
// The outline of a cone as a quadrilateral (out holds 4 points) and its end radii in normalized
// units; 0 if an end lies outside the slab.
int SgMapCone(SgPoint3 *out, float *r1Out, float *r2Out, const SgPoint3 *p1, const SgPoint3 *p2,
              float r1, float r2);
void SgMapEyePoint(SgPoint3 *out, const SgPoint3 *p);
void SgMapEyeVect(SgPoint3 *out, const SgPoint3 *v);
void SgMapModelPoint(SgPoint3 *out, const SgPoint3 *p);
void SgMapModelVect(SgPoint3 *out, const SgPoint3 *v);
void SgMapModelInit();
int SgBackfacing(const SgPoint3 *eyePoint, const SgPoint3 *eyeNormal);
// The current modelling matrix and the full model-to-clip product (column by column).
void SgDefGetModelMatrix(float m[16]);
void SgDefGetModelViewProj(float m[16]);
int SgDefGetMatrixLevel();

void DefShade(float *r, float *g, float *b, const SgPoint3 *eyePoint, const SgPoint3 *eyeNormal);
void DefFog(float *r, float *g, float *b, float eyeZ);
int DefGetShadeModel();
int DefFogEnabled();
// Capped at SG_DEF_MAX_PRECISION so that a disc stays within one polygon batch.
int DefGetSpherePrecision(float radius);
constexpr int SG_DEF_MAX_PRECISION = 5;

// Primitives go to the hidden-surface stage instead of the device (features 6 or 7).
int DefDeferred();

// Strokes text with the vector font at (x, y) with scale s; returns the advance. drawLine, when
// not null, receives each polyline of the glyphs in 2D.
float DefStrokeText(const char *text, float x, float y, float s,
                    void (*drawLine)(const SgPoint2 *pts, int n, void *data), void *data);

// Back to the start-up state (tests); the tessellation tables are kept.
void SgDefReset();
void DefFontReset();
