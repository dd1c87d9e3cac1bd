# The tumor-normal pipeline of a pair, after the front (each sample's Dedup
# BAM, the pair's QualCal table over both): RAvozazoziri2 per shard and its
# merge with the stats; OrientationBias and ContaminationModel (no sharded
# form: one job each over the whole input); TNfilter (one job); Kelvano per
# shard with its evidence files, the three merges and the solver run.


def pair_bams(wildcards):
    pair = PAIRS[wildcards.pair]
    return [OUT + "/%s/dedup.bam" % pair["tumor"], OUT + "/%s/dedup.bam" % pair["normal"]]


def samples_of(wildcards):
    pair = PAIRS[wildcards.pair]
    return ["--tumor_sample", str(pair.get("tumor_sample", pair["tumor"])),
            "--normal_sample", str(pair.get("normal_sample", pair["normal"]))]


rule ravo_shard:
    input:
        ref=REF,
        bams=pair_bams,
        table=OUT + "/{pair}/recal.table",
        germline=GERMLINE_VCF,
    output:
        vcf=temp(OUT + "/{pair}/parts/somatic.{shard}.vcf.gz"),
        index=temp(OUT + "/{pair}/parts/somatic.{shard}.vcf.gz.tbi"),
        stats=temp(OUT + "/{pair}/parts/somatic.{shard}.vcf.gz.stats"),
    params:
        driver=DRIVER,
        shard=shard_options,
        inputs=lambda wc, input: repeated("-i", input.bams),
        samples=samples_of,
        pon=repeated("--pon", [PON] if PON else []),
    threads: THREADS
    resources:
        mem_mb=MEM_MB,
    log:
        OUT + "/logs/ravo_shard/{pair}.{shard}.log",
    shell:
        "{params.driver:q} -t {threads} -r {input.ref:q} {params.inputs:q} -q {input.table:q} {params.shard:q}"
        " --algo RAvozazoziri2 {params.samples:q} --germline_vcf {input.germline:q} {params.pon:q}"
        " {output.vcf:q}" + ON_FAIL


rule ravo_merge:
    input:
        parts=expand(OUT + "/{{pair}}/parts/somatic.{shard}.vcf.gz", shard=SHARD_IDS),
        indexes=expand(OUT + "/{{pair}}/parts/somatic.{shard}.vcf.gz.tbi", shard=SHARD_IDS),
        stats=expand(OUT + "/{{pair}}/parts/somatic.{shard}.vcf.gz.stats", shard=SHARD_IDS),
    output:
        vcf=OUT + "/{pair}/somatic.vcf.gz",
        index=OUT + "/{pair}/somatic.vcf.gz.tbi",
        stats=OUT + "/{pair}/somatic.vcf.gz.stats",
    params:
        driver=DRIVER,
    resources:
        mem_mb=MEM_MB,
    log:
        OUT + "/logs/ravo_merge/{pair}.log",
    shell:
        "{params.driver:q} --algo RAvozazoziri2 --merge {output.vcf:q} {input.parts:q}" + ON_FAIL


rule orientation_bias:
    input:
        ref=REF,
        bams=lambda wc: pair_bams(wc)[:1],
        table=OUT + "/{pair}/recal.table",
    output:
        OUT + "/{pair}/orientation_priors.tsv",
    params:
        driver=DRIVER,
        tumor=lambda wc: samples_of(wc)[:2],
    threads: THREADS
    resources:
        mem_mb=MEM_MB,
    log:
        OUT + "/logs/orientation_bias/{pair}.log",
    shell:
        "{params.driver:q} -t {threads} -r {input.ref:q} -i {input.bams:q} -q {input.table:q}"
        " --algo OrientationBias {params.tumor:q} {output:q}" + ON_FAIL


rule contamination_model:
    input:
        ref=REF,
        bams=pair_bams,
        table=OUT + "/{pair}/recal.table",
        germline=GERMLINE_VCF,
    output:
        contamination=OUT + "/{pair}/contamination.tsv",
        segments=OUT + "/{pair}/segments.tsv",
    params:
        driver=DRIVER,
        inputs=lambda wc, input: repeated("-i", input.bams),
        samples=samples_of,
    threads: THREADS
    resources:
        mem_mb=MEM_MB,
    log:
        OUT + "/logs/contamination_model/{pair}.log",
    shell:
        "{params.driver:q} -t {threads} -r {input.ref:q} {params.inputs:q} -q {input.table:q}"
        " --algo ContaminationModel -v {input.germline:q} {params.samples:q}"
        " --tumor_segments {output.segments:q} {output.contamination:q}" + ON_FAIL


rule tnfilter:
    input:
        ref=REF,
        vcf=OUT + "/{pair}/somatic.vcf.gz",
        index=OUT + "/{pair}/somatic.vcf.gz.tbi",
        stats=OUT + "/{pair}/somatic.vcf.gz.stats",
        priors=OUT + "/{pair}/orientation_priors.tsv",
        contamination=OUT + "/{pair}/contamination.tsv",
        segments=OUT + "/{pair}/segments.tsv",
    output:
        vcf=OUT + "/{pair}/filtered.vcf.gz",
        index=OUT + "/{pair}/filtered.vcf.gz.tbi",
        stats=OUT + "/{pair}/filtered.vcf.gz.stats",
    params:
        driver=DRIVER,
        samples=samples_of,
    threads: THREADS
    resources:
        mem_mb=MEM_MB,
    log:
        OUT + "/logs/tnfilter/{pair}.log",
    shell:
        "{params.driver:q} -t {threads} -r {input.ref:q} --algo TNfilter -v {input.vcf:q} {params.samples:q}"
        " --orientation_priors {input.priors:q} --contamination {input.contamination:q}"
        " --tumor_segments {input.segments:q} {output.vcf:q}" + ON_FAIL


rule kelvano_shard:
    input:
        ref=REF,
        bams=pair_bams,
        table=OUT + "/{pair}/recal.table",
    output:
        small=temp(OUT + "/{pair}/parts/kelvano.{shard}.vcf.gz"),
        small_index=temp(OUT + "/{pair}/parts/kelvano.{shard}.vcf.gz.tbi"),
        data=temp(OUT + "/{pair}/parts/kelvano_data.{shard}.vcf.gz"),
        data_index=temp(OUT + "/{pair}/parts/kelvano_data.{shard}.vcf.gz.tbi"),
        mate=temp(OUT + "/{pair}/parts/kelvano_mate.{shard}.vcf.gz"),
        mate_index=temp(OUT + "/{pair}/parts/kelvano_mate.{shard}.vcf.gz.tbi"),
    params:
        driver=DRIVER,
        shard=shard_options,
        inputs=lambda wc, input: repeated("-i", input.bams),
        samples=samples_of,
        pon=repeated("--pon", [PON] if PON else []),
    threads: THREADS
    resources:
        mem_mb=MEM_MB,
    log:
        OUT + "/logs/kelvano_shard/{pair}.{shard}.log",
    shell:
        "{params.driver:q} -t {threads} -r {input.ref:q} {params.inputs:q} -q {input.table:q} {params.shard:q}"
        " --algo Kelvano {params.samples:q} {params.pon:q} --sv_data_tmp_output {output.data:q}"
        " --sv_mate_tmp_output {output.mate:q} {output.small:q}" + ON_FAIL


# kind: "" (the small-variant calls, --merge), "_data" or "_mate" (the SV
# evidence, --merge_sv_data and --merge_sv_mate).
KELVANO_MERGE = {"": "--merge", "_data": "--merge_sv_data", "_mate": "--merge_sv_mate"}


rule kelvano_merge:
    input:
        parts=expand(OUT + "/{{pair}}/parts/kelvano{{kind}}.{shard}.vcf.gz", shard=SHARD_IDS),
        indexes=expand(OUT + "/{{pair}}/parts/kelvano{{kind}}.{shard}.vcf.gz.tbi", shard=SHARD_IDS),
    output:
        vcf=temp(OUT + "/{pair}/kelvano{kind}.merged.vcf.gz"),
        index=temp(OUT + "/{pair}/kelvano{kind}.merged.vcf.gz.tbi"),
    wildcard_constraints:
        kind="|_data|_mate",
    params:
        driver=DRIVER,
        mode=lambda wc: KELVANO_MERGE[wc.kind],
    resources:
        mem_mb=MEM_MB,
    log:
        OUT + "/logs/kelvano_merge/{pair}{kind}.log",
    shell:
        "{params.driver:q} --passthru --algo Kelvano {params.mode} {output.vcf:q} {input.parts:q}" + ON_FAIL


rule kelvano_solver:
    input:
        ref=REF,
        bams=pair_bams,
        table=OUT + "/{pair}/recal.table",
        small=OUT + "/{pair}/kelvano.merged.vcf.gz",
        small_index=OUT + "/{pair}/kelvano.merged.vcf.gz.tbi",
        data=OUT + "/{pair}/kelvano_data.merged.vcf.gz",
        data_index=OUT + "/{pair}/kelvano_data.merged.vcf.gz.tbi",
        mate=OUT + "/{pair}/kelvano_mate.merged.vcf.gz",
        mate_index=OUT + "/{pair}/kelvano_mate.merged.vcf.gz.tbi",
    output:
        vcf=OUT + "/{pair}/kelvano.vcf.gz",
        index=OUT + "/{pair}/kelvano.vcf.gz.tbi",
    params:
        driver=DRIVER,
        inputs=lambda wc, input: repeated("-i", input.bams),
        samples=samples_of,
        pon=repeated("--pon", [PON] if PON else []),
    threads: THREADS
    resources:
        mem_mb=MEM_MB,
    log:
        OUT + "/logs/kelvano_solver/{pair}.log",
    shell:
        "{params.driver:q} -t {threads} -r {input.ref:q} {params.inputs:q} -q {input.table:q}"
        " --algo Kelvano {params.samples:q} {params.pon:q} --sv_solver --pre_output {input.small:q}"
        " --sv_data_tmp_output {input.data:q} --sv_mate_tmp_output {input.mate:q} {output.vcf:q}" + ON_FAIL
