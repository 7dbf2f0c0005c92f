// Running statistics of a stream of samples in constant space: count, mean,
// variance, extremes and a Student's t confidence half-width for the mean.
// The subsystem framework's timing records derive from it.
#pragma once

// The t value below which the fraction p of Student's t distribution with df
// degrees of freedom lies (a closed-form approximation). +infinity for a p of
// 1 or more or a df below 1, -infinity for a p of 0 or less.
double studentTValue(double p, int df);

class SampleStatistic {
public:
    SampleStatistic();
    virtual ~SampleStatistic();

    // Forgets the samples; the lifetime total stays.
    virtual void reset();
    virtual void operator+=(double sample);

    int count() const { return _count; }
    double sum() const { return _sum; }
    double sumOfSquares() const { return _sumSquares; }
    double min() const { return _min; }  // +infinity without samples
    double max() const { return _max; }  // -infinity without samples
    double total() const { return _total; }
    // Every sample since construction, across resets.
    double lifetimeTotal() const { return _lifetimeTotal; }

    double mean() const;
    // The sample variance; rounding can make it slightly negative.
    double var() const;
    double stdDev() const;
    // Half-width of the confidence interval of the mean, for a two-sided
    // level in percent (95) or as a fraction (0.95); +infinity below two samples.
    double confidence(int percent) const;
    double confidence(double p_value) const;

    void error(const char* message) const;

protected:
    int _count;
    double _sum;
    double _sumSquares;
    double _min;
    double _max;
    double _total;
    double _lifetimeTotal;
};
