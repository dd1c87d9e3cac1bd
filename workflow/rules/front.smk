# The front of both pipelines: duplicate marking (LocusCollector, then Dedup,
# per shard), the joined BAM and metrics, and the QualCal table of each
# calling unit (per shard, then merged).


rule locus_collector:
    input:
        ref=REF,
        bam=lambda wc: SAMPLES[wc.sample],
    output:
        score=temp(OUT + "/{sample}/parts/score.{shard}.txt.gz"),
        index=temp(OUT + "/{sample}/parts/score.{shard}.txt.gz.tbi"),
    params:
        driver=DRIVER,
        shard=shard_options,
    threads: THREADS
    resources:
        mem_mb=MEM_MB,
    log:
        OUT + "/logs/locus_collector/{sample}.{shard}.log",
    shell:
        "{params.driver:q} -t {threads} -r {input.ref:q} -i {input.bam:q} {params.shard:q}"
        " --algo LocusCollector --fun score_info {output.score:q}" + ON_FAIL


# Every shard's Dedup reads the score files of all shards: a pair's mate may
# lie in any of them.
rule dedup_shard:
    input:
        ref=REF,
        bam=lambda wc: SAMPLES[wc.sample],
        scores=expand(OUT + "/{{sample}}/parts/score.{shard}.txt.gz", shard=SHARD_IDS),
        indexes=expand(OUT + "/{{sample}}/parts/score.{shard}.txt.gz.tbi", shard=SHARD_IDS),
    output:
        bam=temp(OUT + "/{sample}/parts/dedup.{shard}.bam"),
        index=temp(OUT + "/{sample}/parts/dedup.{shard}.bam.bai"),
        metrics=temp(OUT + "/{sample}/parts/dedup.{shard}.metrics.txt"),
    params:
        driver=DRIVER,
        shard=shard_options,
        scores=lambda wc, input: repeated("--score_info", input.scores),
    threads: THREADS
    resources:
        mem_mb=MEM_MB,
    log:
        OUT + "/logs/dedup_shard/{sample}.{shard}.log",
    shell:
        "{params.driver:q} -t {threads} -r {input.ref:q} -i {input.bam:q} {params.shard:q}"
        " --algo Dedup {params.scores:q} --metrics {output.metrics:q} {output.bam:q}" + ON_FAIL


rule dedup_metrics:
    input:
        expand(OUT + "/{{sample}}/parts/dedup.{shard}.metrics.txt", shard=SHARD_IDS),
    output:
        OUT + "/{sample}/dedup_metrics.txt",
    params:
        driver=DRIVER,
    resources:
        mem_mb=MEM_MB,
    log:
        OUT + "/logs/dedup_metrics/{sample}.log",
    shell:
        "{params.driver:q} --passthru --algo Dedup --merge {output:q} {input:q}" + ON_FAIL


# The parts hold the reads of disjoint, ordered ranges: one ReadWriter run
# over all of them writes them in order into one BAM with its index.
rule dedup_bam:
    input:
        ref=REF,
        parts=expand(OUT + "/{{sample}}/parts/dedup.{shard}.bam", shard=SHARD_IDS),
        indexes=expand(OUT + "/{{sample}}/parts/dedup.{shard}.bam.bai", shard=SHARD_IDS),
    output:
        bam=OUT + "/{sample}/dedup.bam",
        index=OUT + "/{sample}/dedup.bam.bai",
    params:
        driver=DRIVER,
        inputs=lambda wc, input: repeated("-i", input.parts),
    threads: THREADS
    resources:
        mem_mb=MEM_MB,
    log:
        OUT + "/logs/dedup_bam/{sample}.log",
    shell:
        "{params.driver:q} -t {threads} -r {input.ref:q} {params.inputs:q} --algo ReadWriter {output.bam:q}" + ON_FAIL


rule qualcal_shard:
    input:
        ref=REF,
        bams=unit_bams,
        known=KNOWN_SITES,
    output:
        temp(OUT + "/{unit}/parts/recal.{shard}.table"),
    params:
        driver=DRIVER,
        shard=shard_options,
        inputs=lambda wc, input: repeated("-i", input.bams),
        known=repeated("-k", KNOWN_SITES),
    threads: THREADS
    resources:
        mem_mb=MEM_MB,
    log:
        OUT + "/logs/qualcal_shard/{unit}.{shard}.log",
    shell:
        "{params.driver:q} -t {threads} -r {input.ref:q} {params.inputs:q} {params.shard:q}"
        " --algo QualCal {params.known:q} {output:q}" + ON_FAIL


rule qualcal_merge:
    input:
        expand(OUT + "/{{unit}}/parts/recal.{shard}.table", shard=SHARD_IDS),
    output:
        OUT + "/{unit}/recal.table",
    params:
        driver=DRIVER,
    resources:
        mem_mb=MEM_MB,
    log:
        OUT + "/logs/qualcal_merge/{unit}.log",
    shell:
        "{params.driver:q} --algo QualCal --merge {output:q} {input:q}" + ON_FAIL
