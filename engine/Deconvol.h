// Deconvolution: explains the intensity of a region as a sum of peaks built from lineshapes the
// spectrum already has. Candidates (one shape per dimension) are taken basin by basin around the
// region's maxima, the one that best matches the remaining intensity is added and the amplitudes
// refitted, until no candidate matches well enough.
#pragma once

#include "engine/Segment.h"

#include <cstddef>
#include <vector>

// Adds the accepted candidates whose amplitude exceeds minLevel x level x noise as new peaks of
// the region's spectrum, pointing to the existing shapes. Returns the number of peaks added.
int AppDeconvol(AppRegion *region, float minLevel, float minMatch);

// A peak model on the fit points of a basin: the points where it is not zero (fit-point numbers,
// ascending), its value and the value's standard deviation there, and its amplitude.
struct DeconvModel {
    std::vector<int> point;
    std::vector<float> value;
    std::vector<float> error;
    float amplitude = 0.0f;
};

// An accepted candidate stays only when its amplitude is at least this many standard errors.
// A score measures only how well a shape matches what is left; on strong signal a candidate
// soaks up the residue of its neighbours' imperfect models with a good score but an amplitude
// the data hardly separates from theirs. The ratio keeps the picks that the data determines.
inline constexpr double DeconvMinSignificance = 15.0;

// Standard error of the amplitude of models[which] from the Fisher matrix of all the models
// given (the candidate and the peaks that overlap it), with the point variance noise² plus the
// other models' (amplitude x model error)². pointNoise holds the noise of every fit point.
// Infinite when the models do not determine it.
double DeconvAmplitudeError(const std::vector<const DeconvModel *> &models, size_t which,
                            const std::vector<float> &pointNoise);

// The match score of a candidate's model against the residual r, of standard deviation s, at
// the fit points: the correlation of residual and model, reduced by its uncertainty; below -1
// when there is nothing to correlate. outside is the squared model off the fit points.
double DeconvScore(const DeconvModel &model, double outside, const std::vector<double> &r,
                   const std::vector<double> &s);

// An upper bound of that score from the model's samples numbered in core alone, given at least
// the squared model on its other points (rest) and the model's squared mass in all (total, the
// squared model on the fit points plus outside). Candidates whose bound stays below the best
// score of a round are not scored in full.
double DeconvScoreBound(const DeconvModel &model, const std::vector<size_t> &core, double rest,
                        double total, const std::vector<double> &r, const std::vector<double> &s);
